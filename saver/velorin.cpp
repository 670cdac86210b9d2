// SPDX-License-Identifier: MIT
#include "velorin.h"

#include "colour.h"
#include "devicelink.h"
#include "keycodes.h"
#include "picturefield.h"
#include "saverdesign.h"
#include "settingsstore.h"
#include "textfield.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

namespace {

constexpr int WatchdogInterval = 10000;
// Half a second shown, half a second hidden.
constexpr int BlinkInterval = 500;
// A second copy inside a host tries the devices again this often, this many times.
constexpr int DeviceRetryInterval = 1000;
constexpr int DeviceTries = 10;

QString waitingText()
{
    return QStringLiteral("Waiting for music");
}

int shiftState(Qt::KeyboardModifiers modifiers)
{
    return (modifiers.testFlag(Qt::ShiftModifier) ? 1 : 0)
        | (modifiers.testFlag(Qt::ControlModifier) ? 2 : 0)
        | (modifiers.testFlag(Qt::AltModifier) ? 4 : 0);
}

// The remote keys and the request each one sends to the player.
std::optional<PlayerMessages::Request::Kind> remoteCommand(int keyCode)
{
    using Kind = PlayerMessages::Request::Kind;
    switch (keyCode) {
    case KeyCodes::Enter:
        return Kind::Play;
    case KeyCodes::Keypad0:
        return Kind::Stop;
    case KeyCodes::Keypad1:
        return Kind::Previous;
    case KeyCodes::Keypad3:
        return Kind::Next;
    case KeyCodes::KeypadDecimal:
        return Kind::Pause;
    default:
        return std::nullopt;
    }
}

}

Velorin::Velorin(const Platform &platform, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_platform(platform)
    , m_link(platform.link, platform.settings, platform.launcher)
    , m_runner({ &m_link, platform.pictures, platform.settings, this })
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
    CDImage->setObjectName(QStringLiteral("CDImage"));
    m_fields = { Title, Album, Artist, Time, TotalTime, NextUp };
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        const SaverDesign::TextFieldDesign &design = SaverDesign::textFields()[i];
        m_fields[i]->setObjectName(QLatin1String(design.name));
        m_fieldGeometry[i] = design.geometry;
        m_fields[i]->setAlignment(design.alignment | Qt::AlignTop);
        m_fields[i]->setWordWrap(design.isWrapped);
        m_fields[i]->setBackColour(SaverDesign::background());
        m_fields[i]->setForeColour(SaverDesign::foreColour(PlayerMessages::Field(i)));
    }
    // A time cut short tells nothing: it is drawn as small as it takes instead.
    for (TextField *time : { Time, TotalTime })
        time->setOverflow(TextFit::Overflow::Shrink);
    m_pictureGeometry = SaverDesign::Picture;
    placeFields();
    // Burn-in: the content walks a pixel at a time inside the window, which itself stays put.
    connect(&m_drift, &ContentDrift::moved, this, &Velorin::placeFields);

    tmrNotify.setInterval(WatchdogInterval);
    connect(&tmrNotify, &QTimer::timeout, this, &Velorin::tmrNotify_Timer);
    tmrNotify.start();

    deviceRetry.setInterval(DeviceRetryInterval);
    connect(&deviceRetry, &QTimer::timeout, this, &Velorin::retryDevices);

    tmrBlink.setInterval(BlinkInterval);
    connect(&tmrBlink, &QTimer::timeout, this, &Velorin::tmrBlink_Timer);
    connect(&m_link, &PlayerLink::stateChanged, this, &Velorin::showLook);
    connect(&m_link, &PlayerLink::unanswered, this, [this] {
        m_isSilent = true;
        showLook();
    });

    connect(&m_link, &PlayerLink::handedOver, this, [this] {
        // Shown only once the fallback has taken over: a hand-over that fails leaves the saver
        // up with its cursor still hidden, and the count must come back to 0 at the unload.
        m_cursor.ShowCursor(true);
        close();
    });
    if (m_platform.link)
        connect(m_platform.link, &DeviceLink::SlinkeDeviceEvent, this,
                &Velorin::Slinkx_SlinkeDeviceEvent);
    showLook();
}

Velorin::~Velorin()
{
    Form_Unload();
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
    // Inside a host there is no hand-over: the fields stay as they are, and the host decides
    // when to show something else.
    m_runner.setMayHandOver(false);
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
    if (!m_link.load(m_isEmbedded)) {
        becomeSecondCopy();
        return;
    }
    if (!m_isEmbedded)
        m_cursor.ShowCursor(false);
}

void Velorin::becomeSecondCopy()
{
    // No link, the background colour alone, until the devices come free or the host ends it.
    m_isSecondCopy = true;
    tmrNotify.stop();
    for (TextField *textField : m_fields)
        textField->hide();
    CDImage->hide();
    m_deviceTriesLeft = DeviceTries;
    deviceRetry.start();
}

void Velorin::retryDevices()
{
    if (m_unloaded || !m_isSecondCopy)
        return;
    if (m_link.load(m_isEmbedded)) {
        deviceRetry.stop();
        m_isSecondCopy = false;
        for (TextField *textField : m_fields)
            textField->show();
        CDImage->show();
        tmrNotify.start();
        return;
    }
    if (--m_deviceTriesLeft <= 0)
        deviceRetry.stop();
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
        textField->setForeColour(Colour::read(*m_platform.settings,
                                              *SaverDesign::textFields()[i].colourKey,
                                              textField->foreColour()));
    }
    layOut();
}

void Velorin::layOut()
{
    // Always from the design, never from the geometry of the moment: a window that is resized
    // again and again (a host window following its monitor) must not drift.
    const Layout::Factors f = Layout::factors(twipsX(width()), twipsY(height()));
    m_pictureGeometry = Layout::scale(SaverDesign::Picture, f);
    for (std::size_t i = 0; i < m_fields.size(); ++i)
        m_fieldGeometry[i] = Layout::scale(SaverDesign::textFields()[i].geometry, f);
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
    tmrBlink.stop();
    deviceRetry.stop();
    m_runner.stop();
    closeLink();
    if (!m_isEmbedded)
        m_cursor.ShowCursor(true);
}

void Velorin::closeLink()
{
    m_link.unload();
}

void Velorin::tmrNotify_Timer()
{
    // One tick waits at most: ticks that piled up during a long wait would otherwise run back to
    // back, and the second would find no reply to the echo the first had just sent. Once
    // unloaded the runner takes nothing more, and a second copy's link has nothing to tick.
    m_runner.pushTick();
}

void Velorin::Slinkx_SlinkeDeviceEvent(const QString &Device, const QString &Message)
{
    if (m_unloaded)
        return;
    m_runner.pushMessage(Device, Message);
}

void Velorin::Form_KeyDown(int KeyCode, int)
{
    if (m_isEmbedded)
        return;
    const auto command = remoteCommand(KeyCode);
    if (!command) {
        endSaver();
        return;
    }
    if (m_unloaded)
        return;
    m_runner.sendCommand(*command);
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

Velorin::Look Velorin::look() const
{
    if (!m_hasItem)
        return Look::Waiting;
    if (m_link.state() == PlayerLink::State::Gone && m_isSilent)
        return Look::Gone;
    switch (m_playbackState) {
    case PlayerMessages::PlaybackState::Paused:
        return Look::Paused;
    case PlayerMessages::PlaybackState::Stopped:
        return Look::Stopped;
    case PlayerMessages::PlaybackState::Playing:
        break;
    }
    return Look::Playing;
}

void Velorin::tmrBlink_Timer()
{
    if (look() == Look::Paused)
        Time->setHidden(!Time->isHidden());
}

void Velorin::setText(PlayerMessages::Field which, const QString &text)
{
    if (which == PlayerMessages::Field::Time) {
        m_elapsed = text;
        // Stopped shows 0:00, gone what was shown, waiting nothing: a time never jumps there.
        if (const Look now = look(); now != Look::Playing && now != Look::Paused)
            return;
    }
    field(which)->setCaption(text);
    if (which == PlayerMessages::Field::Title && !m_hasItem) {
        m_hasItem = true;
        showLook();
    }
}

void Velorin::setPlaybackState(PlayerMessages::PlaybackState state)
{
    if (state == m_playbackState)
        return;
    m_playbackState = state;
    showLook();
}

void Velorin::heardFromPlayer()
{
    m_isSilent = false;
    showLook();
}

void Velorin::setPicture(const QImage &picture)
{
    CDImage->setPicture(picture);
}

QSize Velorin::pictureSize() const
{
    return CDImage->size();
}

void Velorin::showLook()
{
    const Look now = look();
    if (m_isSecondCopy || m_unloaded || now == m_shownLook)
        return;
    m_shownLook = now;
    const bool isDimmed = now != Look::Playing && now != Look::Paused;
    for (TextField *textField : m_fields)
        textField->setDimmed(isDimmed);
    CDImage->setDimmed(isDimmed);
    switch (now) {
    case Look::Waiting:
        Title->setCaption(waitingText());
        Time->setCaption(QString());
        break;
    case Look::Stopped:
        Time->setCaption(PlayerMessages::timeText(0));
        break;
    case Look::Gone:
        // What was true when the player went stays: a stopped player's 0:00, a quit player's last
        // time shown.
        break;
    case Look::Playing:
    case Look::Paused:
        Time->setCaption(m_elapsed);
        break;
    }
    if (now == Look::Paused) {
        // The blink starts with the time shown: a pause shows where it stopped at once.
        if (!tmrBlink.isActive()) {
            Time->show();
            tmrBlink.start();
        }
        return;
    }
    tmrBlink.stop();
    Time->show();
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
        m_fields[i]->setFont(SaverDesign::displayFont(m_fieldGeometry[i].fontSize));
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
