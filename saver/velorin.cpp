// SPDX-License-Identifier: MIT
#include "velorin.h"

#include "colour.h"
#include "devicelink.h"
#include "keycodes.h"
#include "picturefield.h"
#include "pictureloader.h"
#include "processlauncher.h"
#include "settingsstore.h"
#include "textfield.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

namespace {

constexpr int WatchdogInterval = 10000;
constexpr int RetryInterval = 10000;

struct FieldDesign
{
    Layout::Geometry geometry;
    Qt::Alignment alignment;
    qint32 back;
    qint32 fore;
    const QString *colourKey;
};

// The design, in twips on the 10950 x 8610 canvas, in the order the colours are applied:
// Title, Album, Artist, Time, TotalTime, NextUp.
const std::array<FieldDesign, 6> FieldDesigns = { {
    { { 240, 120, 10455, 1455, 27.75f },
      Qt::AlignHCenter,
      Colour::Black,
      Colour::White,
      &SettingsKeys::Title },
    { { 240, 1680, 10455, 615, 20.25f },
      Qt::AlignHCenter,
      Colour::MenuText,
      Colour::WindowBackground,
      &SettingsKeys::CDTitle },
    { { 240, 7200, 10455, 735, 20.25f },
      Qt::AlignHCenter,
      Colour::MenuText,
      Colour::WindowBackground,
      &SettingsKeys::Artist },
    { { 240, 4440, 2535, 1095, 36.0f },
      Qt::AlignHCenter,
      Colour::MenuText,
      Colour::WindowBackground,
      &SettingsKeys::Time },
    { { 8160, 4440, 2535, 1095, 36.0f },
      Qt::AlignHCenter,
      Colour::MenuText,
      Colour::WindowBackground,
      &SettingsKeys::TotalTime },
    { { 240, 8040, 10455, 495, 15.75f },
      Qt::AlignLeft,
      Colour::MenuText,
      Colour::LightRed,
      &SettingsKeys::NextSong },
} };

const Layout::Geometry PictureDesign = { 3000, 2400, 5175, 4455, 0 };

// The display face. Where it is not installed, a heavy sans face keeps the look of the design
// better than whatever regular face fontconfig would pick in its place.
QFont displayFont(float pointSize)
{
    static const bool hasDesignFace
        = QFontDatabase::families().contains(QStringLiteral("Arial Black"));
    QFont font(hasDesignFace ? QStringLiteral("Arial Black") : QStringLiteral("DejaVu Sans"));
    font.setWeight(hasDesignFace ? QFont::Normal : QFont::Black);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    font.setPointSizeF(pointSize);
    return font;
}

int shiftState(Qt::KeyboardModifiers modifiers)
{
    return (modifiers.testFlag(Qt::ShiftModifier) ? 1 : 0)
        | (modifiers.testFlag(Qt::ControlModifier) ? 2 : 0)
        | (modifiers.testFlag(Qt::AltModifier) ? 4 : 0);
}

// The remote keys and what each sends to the player.
QString remoteCommand(int keyCode)
{
    switch (keyCode) {
    case KeyCodes::Enter:
        return QStringLiteral("playlist_play");
    case KeyCodes::Keypad0:
        return QStringLiteral("playlist_stop");
    case KeyCodes::Keypad1:
        return QStringLiteral("playlist_prev");
    case KeyCodes::Keypad3:
        return QStringLiteral("playlist_next");
    case KeyCodes::KeypadDecimal:
        return QStringLiteral("playlist_pause");
    default:
        return {};
    }
}

}

Velorin::Velorin(const Platform &platform, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_platform(platform)
    , m_cursor(this)
    , m_covers(this)
{
    setWindowTitle(QStringLiteral("Velorin"));
    setAttribute(Qt::WA_QuitOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    Title = new TextField(this);
    Album = new TextField(this);
    Artist = new TextField(this);
    Time = new TextField(this);
    TotalTime = new TextField(this);
    NextUp = new TextField(this);
    CDImage = new PictureField(this);
    m_fields = { Title, Album, Artist, Time, TotalTime, NextUp };
    Title->setObjectName(QStringLiteral("Title"));
    Album->setObjectName(QStringLiteral("Album"));
    Artist->setObjectName(QStringLiteral("Artist"));
    Time->setObjectName(QStringLiteral("Time"));
    TotalTime->setObjectName(QStringLiteral("TotalTime"));
    NextUp->setObjectName(QStringLiteral("NextUp"));
    CDImage->setObjectName(QStringLiteral("CDImage"));
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        const FieldDesign &design = FieldDesigns[i];
        m_fieldGeometry[i] = design.geometry;
        m_fields[i]->setAlignment(design.alignment | Qt::AlignTop);
        m_fields[i]->setBackColour(design.back);
        m_fields[i]->setForeColour(design.fore);
    }
    Title->setWordWrap(true);
    // A time cut short tells nothing: it is drawn as small as it takes instead.
    for (TextField *time : { Time, TotalTime })
        time->setOverflow(TextFit::Overflow::Shrink);
    m_pictureGeometry = PictureDesign;
    placeFields();
    // Burn-in: the content walks a pixel at a time inside the window, which itself stays put.
    connect(&m_drift, &ContentDrift::moved, this, &Velorin::placeFields);

    tmrNotify.setInterval(WatchdogInterval);
    connect(&tmrNotify, &QTimer::timeout, this, [this] {
        // One tick waits at most: ticks that piled up during a long wait would otherwise run back
        // to back, and the second would find no reply to the echo the first had just sent.
        enqueue({ JobQueue::Job::Kind::Tick, {}, {} });
    });
    tmrNotify.start();

    m_retry.setSingleShot(true);
    m_retry.setInterval(RetryInterval);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        m_waiting = false;
        runEffects();
        runJobs();
    });

    if (m_platform.link)
        connect(m_platform.link, &DeviceLink::SlinkeDeviceEvent, this,
                &Velorin::Slinkx_SlinkeDeviceEvent);
    if (m_platform.pictures)
        connect(m_platform.pictures, &PictureLoader::finished, this, &Velorin::pictureFinished);
}

Velorin::~Velorin()
{
    Form_Unload();
}

void Velorin::setRetryInterval(int milliseconds)
{
    m_retry.setInterval(milliseconds);
}

void Velorin::showSaver()
{
    // The window's size is the screen's from the start, so that activation scales to the screen
    // whenever the window manager gets round to applying the full-screen state.
    if (QScreen *primary = QGuiApplication::primaryScreen()) {
        setScreen(primary);
        setGeometry(primary->geometry());
    }
    showFullScreen();
    raise();
    activateWindow();
    m_covers.show();
}

void Velorin::setEmbedded()
{
    m_isEmbedded = true;
    // Keys and the pointer go to the host: the window takes no focus, and pointer events pass
    // through it to the host's window below, as if the saver were not there.
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(false);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus
                   | Qt::WindowTransparentForInput);
}

void Velorin::showEmbedded(QWindow *host, QSize size)
{
    // The native window must exist before it can be put inside another program's window; it is
    // sized first, so the first frame already has the layout for the host's size.
    setGeometry(QRect(QPoint(0, 0), size));
    winId();
    windowHandle()->setParent(host);
    windowHandle()->setPosition(0, 0);
    show();
    // A window inside another program's window is never activated by the window manager.
    Form_Activate();
}

void Velorin::setDisplaySize(QSize size)
{
    if (size.isEmpty() || size == this->size())
        return;
    resize(size);
    if (m_activated && !m_unloaded)
        layOut();
}

void Velorin::Form_Load()
{
    echoSeen = false;
    // Inside a host, receiving comes first: a second copy finds the device busy and must neither
    // ask the player for anything nor, on leaving, withdraw the requests the first copy made.
    if (m_isEmbedded) {
        const DeviceStatus received = m_platform.link->AttachDevice(PlayerMessages::ReceiveDevice,
                                                                    DeviceType::Receive, 1, 1, 0);
        if (received.code == DeviceErrorCode::DeviceBusy) {
            m_isSecondCopy = true;
            tmrNotify.stop();
            for (TextField *textField : m_fields)
                textField->hide();
            CDImage->hide();
            return;
        }
    }
    sendname = PlayerMessages::SendDevice;
    recname = PlayerMessages::ReceiveDevice;
    // A device call that fails here changes nothing else: the saver shows what it has and the
    // watchdog keeps asking.
    m_platform.link->AttachDevice(sendname, DeviceType::Transmit, 1, 1, 0);
    if (!m_isEmbedded)
        m_platform.link->AttachDevice(recname, DeviceType::Receive, 1, 1, 0);
    // A player that starts after the saver never saw these; it is asked again once it answers.
    m_needsNotify = !sendNotifications();
    if (!m_platform.link->SendToDevice(sendname, PlayerMessages::EchoRequest).isOk())
        m_needsNotify = true;
    if (!m_isEmbedded)
        m_cursor.ShowCursor(false);
}

void Velorin::Form_Activate()
{
    // Scaling multiplies the geometry of the moment: a second activation (the window losing and
    // regaining focus) would scale everything again and hide the cursor once more.
    if (m_activated || m_unloaded)
        return;
    m_activated = true;

    if (!m_isEmbedded)
        m_cursor.ShowCursor(false);

    const qint32 background
        = Colour::read(*m_platform.settings, SettingsKeys::Background, Title->backColour());
    Title->setBackColour(background);
    for (TextField *other : { Album, Artist, Time, TotalTime, NextUp })
        other->setBackColour(Title->backColour());
    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, Colour::resolve(background));
    setPalette(windowPalette);
    m_covers.setColour(Colour::resolve(background));

    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        TextField *textField = m_fields[i];
        textField->setForeColour(Colour::read(*m_platform.settings, *FieldDesigns[i].colourKey,
                                              textField->foreColour()));
    }
    layOut();
}

void Velorin::layOut()
{
    // Always from the design, never from the geometry of the moment: a window that is resized
    // again and again (a host window following its monitor) must not drift.
    const Layout::Factors f = Layout::factors(twipsX(width()), twipsY(height()));
    m_pictureGeometry = Layout::scale(PictureDesign, f);
    for (std::size_t i = 0; i < m_fields.size(); ++i)
        m_fieldGeometry[i] = Layout::scale(FieldDesigns[i].geometry, f);
    m_drift.setArea(size());
    placeFields();
}

void Velorin::Form_Unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    m_covers.hide();
    m_drift.stop();
    tmrNotify.stop();
    m_retry.stop();
    if (m_platform.pictures)
        m_platform.pictures->cancel();
    m_queue.clear();
    m_effects.clear();

    closeLink();
    if (!m_isEmbedded)
        m_cursor.ShowCursor(true);
}

void Velorin::closeLink()
{
    if (m_isLinkClosed || sendname.isEmpty())
        return;
    m_isLinkClosed = true;
    m_platform.link->SendToDevice(sendname, QStringLiteral("notify_playing_item[off]"));
    m_platform.link->SendToDevice(sendname, QStringLiteral("notify_playing_timecode[off]"));
    m_platform.link->DetachDevice(sendname);
    m_platform.link->DetachDevice(recname);
}

void Velorin::tmrNotify_Timer()
{
    if (m_unloaded || m_isSecondCopy)
        return;
    if (echoSeen) {
        m_platform.link->SendToDevice(sendname, PlayerMessages::EchoRequest);
        echoSeen = false;
        return;
    }
    // Inside a host there is no hand-over: the fields stay as they are, and the host decides
    // when to show something else.
    if (m_isEmbedded) {
        m_needsNotify = true;
        m_platform.link->SendToDevice(sendname, PlayerMessages::EchoRequest);
        return;
    }

    const QString path
        = m_platform.settings->get(SettingsKeys::SaverSection, SettingsKeys::FullPath, QString());
    const QString name
        = m_platform.settings->get(SettingsKeys::SaverSection, SettingsKeys::Name, QString());
    const QFileInfo file(path);
    const QString found = !path.isEmpty() && file.isFile() ? file.fileName() : QString();
    // Started as a program with one argument, never through a shell: a path with blanks works
    // and a path cannot smuggle in a command. When it can't be started the saver stays, and the
    // next tick tries again.
    if (found == name && !path.isEmpty() && !name.isEmpty()
        && m_platform.launcher->startDetached(path, { QStringLiteral("/S") })) {
        m_cursor.ShowCursor(true);
        close();
        return;
    }
    // No hand-over: keep asking, so that a player started (or restarted) after the saver is
    // found; the answer then asks it for its notifications again, which it has never heard.
    m_needsNotify = true;
    m_platform.link->SendToDevice(sendname, PlayerMessages::EchoRequest);
}

bool Velorin::sendNotifications()
{
    const bool isItemSent
        = m_platform.link->SendToDevice(sendname, QStringLiteral("notify_playing_item[on]")).isOk();
    const bool isTimecodeSent
        = m_platform.link->SendToDevice(sendname, QStringLiteral("notify_playing_timecode[on]"))
              .isOk();
    return isItemSent && isTimecodeSent;
}

void Velorin::Slinkx_SlinkeDeviceEvent(const QString &Device, const QString &Message)
{
    enqueue({ JobQueue::Job::Kind::Message, Device, Message });
}

void Velorin::Form_KeyDown(int KeyCode, int)
{
    if (m_isEmbedded)
        return;
    const QString command = remoteCommand(KeyCode);
    if (command.isEmpty()) {
        endSaver();
        return;
    }
    if (!m_unloaded)
        m_platform.link->SendToDevice(sendname, command);
}

void Velorin::Form_Click()
{
    if (m_isEmbedded)
        return;
    endSaver();
}

void Velorin::Form_MouseMove(int, int, float X, float Y)
{
    if (m_isEmbedded)
        return;
    // (0, 0) stands for "no position yet": the first event only records where the pointer is,
    // since a window that appears under a resting pointer is told where it is.
    if (m_lastX == 0 && m_lastY == 0) {
        m_lastX = X;
        m_lastY = Y;
        return;
    }
    if (Y != m_lastY || X != m_lastX)
        endSaver();
}

bool Velorin::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        Form_Activate();
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Paint && !m_painted) {
        m_painted = true;
        Q_EMIT firstFramePainted();
    }
    return handled;
}

void Velorin::closeEvent(QCloseEvent *event)
{
    // Whatever ends the run, the unload runs, and it is never refused.
    Form_Unload();
    event->accept();
    Q_EMIT ended();
}

void Velorin::keyPressEvent(QKeyEvent *event)
{
    Form_KeyDown(KeyCodes::fromQt(event->key(), event->modifiers(), event->nativeVirtualKey()),
                 shiftState(event->modifiers()));
}

void Velorin::mouseReleaseEvent(QMouseEvent *)
{
    Form_Click();
}

void Velorin::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF at = event->position();
    Form_MouseMove(int(event->buttons()), shiftState(event->modifiers()), twipsX(at.x()),
                   twipsY(at.y()));
}

void Velorin::endSaver()
{
    if (m_unloaded)
        return;
    m_cursor.ShowCursor(true);
    // Closing hides the window at once and unloads; nothing in flight (a picture being decoded,
    // a pause before a retry) is waited for.
    close();
}

void Velorin::enqueue(JobQueue::Job job)
{
    if (m_unloaded)
        return;
    // A newer item replaces everything an earlier one still waiting for its picture would set:
    // its decode is stopped and the rest of its steps are dropped.
    if (m_queue.push(std::move(job)) && m_isPictureWait) {
        m_platform.pictures->cancel();
        m_isPictureWait = false;
        m_waiting = false;
        m_effects.clear();
        m_nextEffect = 0;
    }
    runJobs();
}

void Velorin::runJobs()
{
    // A job that waits resumes from a timer or a finished picture and calls back in here; the
    // flag keeps a job started from inside another's handling from overtaking it.
    if (m_running)
        return;
    m_running = true;
    while (!m_waiting && !m_unloaded && !m_queue.isEmpty()) {
        const JobQueue::Job job = m_queue.pop();
        if (job.kind == JobQueue::Job::Kind::Tick) {
            tmrNotify_Timer();
        } else {
            m_effects = PlayerMessages::handle(job.device, job.message);
            m_nextEffect = 0;
            runEffects();
        }
    }
    m_running = false;
}

void Velorin::runEffects()
{
    while (!m_unloaded && !m_waiting && m_nextEffect < m_effects.size()) {
        if (!runEffect(m_effects[m_nextEffect])) {
            m_effects.clear();
            m_nextEffect = 0;
            return;
        }
        if (!m_waiting)
            ++m_nextEffect;
    }
}

// Carries out one effect. Returns false when it failed and the rest of the message is to be
// abandoned. Sets m_waiting when the effect is under way; whoever ends the wait moves on.
bool Velorin::runEffect(const PlayerMessages::Effect &effect)
{
    using Kind = PlayerMessages::Effect::Kind;
    switch (effect.kind) {
    case Kind::SetText:
        field(effect.field)->setCaption(effect.text);
        return true;
    case Kind::SetEchoSeen:
        echoSeen = true;
        if (m_needsNotify)
            m_needsNotify = !sendNotifications();
        return true;
    case Kind::LoadPicture:
        startPicture(effect.text, false);
        return true;
    case Kind::LoadDefaultPicture:
        showDefaultPicture();
        return true;
    case Kind::Send: {
        const DeviceStatus status = m_platform.link->SendToDevice(sendname, effect.text);
        if (status.isOk())
            return true;
        if (status.code != DeviceErrorCode::PermissionDenied)
            return false;
        // The player refuses for now: say so, and send the same request again after the pause.
        NextUp->setCaption(status.description);
        m_waiting = true;
        m_retry.start();
        return true;
    }
    }
    return false;
}

// Starts loading the picture at path into CDImage; the message's handling waits for it unless
// it is done at once. A picture that can't be shown never ends the handling of its message: the
// default picture takes its place, or no picture, and the rest of the update goes on.
void Velorin::startPicture(const QString &path, bool isDefault)
{
    m_isDefaultLoading = isDefault;
    if (path.isEmpty() || !m_platform.pictures) {
        pictureFailed();
        return;
    }
    m_waiting = true;
    m_isPictureWait = true;
    m_platform.pictures->load(path, CDImage->size());
}

void Velorin::showDefaultPicture()
{
    if (m_platform.settings->get(SettingsKeys::PictureSection, SettingsKeys::Name, QString())
            .isEmpty()) {
        CDImage->setPicture(QImage());
        return;
    }
    startPicture(
        m_platform.settings->get(SettingsKeys::PictureSection, SettingsKeys::FullPath, QString()),
        true);
}

void Velorin::pictureFailed()
{
    if (!m_isDefaultLoading) {
        showDefaultPicture();
        return;
    }
    CDImage->setPicture(QImage());
}

void Velorin::pictureFinished(bool ok, const QImage &image)
{
    if (!m_isPictureWait || m_unloaded)
        return;
    m_waiting = false;
    m_isPictureWait = false;
    if (ok)
        CDImage->setPicture(image);
    else
        pictureFailed();
    if (m_waiting)
        return; // the default picture is loading in its place
    ++m_nextEffect;
    runEffects();
    runJobs();
}

TextField *Velorin::field(PlayerMessages::Field which) const
{
    switch (which) {
    case PlayerMessages::Field::Title:
        return Title;
    case PlayerMessages::Field::Album:
        return Album;
    case PlayerMessages::Field::Artist:
        return Artist;
    case PlayerMessages::Field::Time:
        return Time;
    case PlayerMessages::Field::TotalTime:
        return TotalTime;
    case PlayerMessages::Field::NextUp:
        return NextUp;
    }
    return NextUp;
}

void Velorin::placeFields()
{
    const qreal dpiX = logicalDpiX();
    const qreal dpiY = logicalDpiY();
    const QPoint drift = m_drift.offset();
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        m_fields[i]->setGeometry(
            Layout::toPixels(m_fieldGeometry[i], dpiX, dpiY).translated(drift));
        m_fields[i]->setFont(displayFont(m_fieldGeometry[i].fontSize));
    }
    CDImage->setGeometry(Layout::toPixels(m_pictureGeometry, dpiX, dpiY).translated(drift));
}

float Velorin::twipsX(qreal pixels) const
{
    return Layout::pixelsToTwips(pixels, logicalDpiX());
}

float Velorin::twipsY(qreal pixels) const
{
    return Layout::pixelsToTwips(pixels, logicalDpiY());
}
