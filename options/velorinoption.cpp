// SPDX-License-Identifier: MIT
#include "velorinoption.h"

#include "colour.h"
#include "colourswatch.h"
#include "commondialog.h"
#include "layout.h"
#include "settingsstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>
#include <utility>

namespace {

const QString SaverPickerTitle = QStringLiteral("Choose a default screen saver");
const QString PicturePickerTitle = QStringLiteral("Choose a default picture");
const QString SaverFilter = QStringLiteral("All Files (*.*)|*.*|Screen Saver File(*.scr)|*.scr");
// The dialog layer matches the patterns in either letter case.
const QString PictureFilter = QStringLiteral(
    "All Files (*.*)|*.*|Picture File(*.gif,*.jpg,*.jpeg,*.png,*.webp,*.bmp,*.wmf,*.rle,*.emf)"
    "|*.gif;*.jpg;*.jpeg;*.png;*.webp;*.bmp;*.wmf;*.rle;*.emf");
// Both lists open on their second entry, the files the field is meant for.
constexpr int PreselectedEntry = 1;

constexpr float ClientWidth = 4575;
constexpr float ClientHeight = 5340;

Layout::Geometry twips(float left, float top, float width, float height)
{
    Layout::Geometry g;
    g.left = left;
    g.top = top;
    g.width = width;
    g.height = height;
    return g;
}

template<typename Widget> Widget *control(QWidget *parent, const char *name)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLabel *label(QWidget *parent, const char *name, const QString &caption)
{
    auto *widget = control<QLabel>(parent, name);
    widget->setText(caption);
    widget->setTextFormat(Qt::PlainText);
    widget->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return widget;
}

QPushButton *button(QWidget *parent, const char *name, const QString &caption)
{
    auto *widget = control<QPushButton>(parent, name);
    widget->setText(caption);
    // Enter presses OK, not a button that merely has the focus.
    widget->setAutoDefault(false);
    widget->setDefault(false);
    return widget;
}

QGroupBox *frame(QWidget *parent, const char *name, const QString &caption)
{
    auto *widget = control<QGroupBox>(parent, name);
    widget->setTitle(caption);
    return widget;
}

}

VelorinOption::VelorinOption(SettingsStore &settings, CommonDialog &dialogs, QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint)
    , CommonDialog1(&dialogs)
    , saverFolder(installedSaverFolder())
    , m_settings(&settings)
{
    setObjectName(QStringLiteral("VelorinOption"));
    setWindowTitle(QStringLiteral("Velorin Options"));

    const QString setColor = QStringLiteral("Set Color");
    Label1 = label(this, "Label1", QStringLiteral("Time :"));
    ShowColorTime = control<ColourSwatch>(this, "ShowColorTime");
    TextcolorTime = button(this, "TextcolorTime", setColor);
    Label2 = label(this, "Label2", QStringLiteral("Total Time :"));
    ShowColorTotalTime = control<ColourSwatch>(this, "ShowColorTotalTime");
    TextcolorTotalTime = button(this, "TextcolorTotalTime", setColor);
    Label3 = label(this, "Label3", QStringLiteral("Title :"));
    ShowColorTitle = control<ColourSwatch>(this, "ShowColorTitle");
    TextcolorTitle = button(this, "TextcolorTitle", setColor);
    Label4 = label(this, "Label4", QStringLiteral("Artist :"));
    ShowColorArtist = control<ColourSwatch>(this, "ShowColorArtist");
    TextcolorArtist = button(this, "TextcolorArtist", setColor);
    Label5 = label(this, "Label5", QStringLiteral("CD Title :"));
    ShowColorCDTitle = control<ColourSwatch>(this, "ShowColorCDTitle");
    TextcolorCDTitle = button(this, "TextcolorCDTitle", setColor);
    Label6 = label(this, "Label6", QStringLiteral("Next Song :"));
    ShowColorNextSong = control<ColourSwatch>(this, "ShowColorNextSong");
    TextcolorNextSong = button(this, "TextcolorNextSong", setColor);
    Label7 = label(this, "Label7", QStringLiteral("Background :"));
    ShowColorBackground = control<ColourSwatch>(this, "ShowColorBackground");
    TextcolorBackground = button(this, "TextcolorBackground", setColor);
    Command1 = button(this, "Command1", QStringLiteral("OK"));
    Command3 = button(this, "Command3", QStringLiteral("Cancel"));
    Frame1 = frame(this, "Frame1", QStringLiteral("Default Screen Saver"));
    Scrdefault = control<QLineEdit>(Frame1, "Scrdefault");
    Frame2 = frame(this, "Frame2", QStringLiteral("Default Picture"));
    Pictdefault = control<QLineEdit>(Frame2, "Pictdefault");
    // The Select buttons belong to the window but lie over the frames: they must stay above them
    // to be seen and clicked.
    Command2 = button(this, "Command2", QStringLiteral("Select"));
    Command5 = button(this, "Command5", QStringLiteral("Select"));
    Command2->raise();
    Command5->raise();

    placeControls();

    const std::array<QWidget *, 13> focusOrder = { Command1,
                                                   Command2,
                                                   Command3,
                                                   Scrdefault,
                                                   TextcolorTime,
                                                   TextcolorTotalTime,
                                                   TextcolorTitle,
                                                   TextcolorArtist,
                                                   TextcolorCDTitle,
                                                   TextcolorNextSong,
                                                   TextcolorBackground,
                                                   Pictdefault,
                                                   Command5 };
    for (std::size_t i = 1; i < focusOrder.size(); ++i)
        setTabOrder(focusOrder[i - 1], focusOrder[i]);
    Command1->setFocus();
    // Drawn as the button Enter presses.
    Command1->setDefault(true);

    connect(Command1, &QPushButton::clicked, this, &VelorinOption::Command1_Click);
    connect(Command3, &QPushButton::clicked, this, &VelorinOption::Command3_Click);
    connect(Command2, &QPushButton::clicked, this, &VelorinOption::Command2_Click);
    connect(Command5, &QPushButton::clicked, this, &VelorinOption::Command5_Click);
    connect(TextcolorTime, &QPushButton::clicked, this, &VelorinOption::TextcolorTime_Click);
    connect(TextcolorTotalTime, &QPushButton::clicked, this,
            &VelorinOption::TextcolorTotalTime_Click);
    connect(TextcolorTitle, &QPushButton::clicked, this, &VelorinOption::TextcolorTitle_Click);
    connect(TextcolorArtist, &QPushButton::clicked, this, &VelorinOption::TextcolorArtist_Click);
    connect(TextcolorCDTitle, &QPushButton::clicked, this, &VelorinOption::TextcolorCDTitle_Click);
    connect(TextcolorNextSong, &QPushButton::clicked, this,
            &VelorinOption::TextcolorNextSong_Click);
    connect(TextcolorBackground, &QPushButton::clicked, this,
            &VelorinOption::TextcolorBackground_Click);
}

VelorinOption::~VelorinOption() = default;

QSize VelorinOption::arrangeControls()
{
    const qreal dpiX = logicalDpiX();
    const qreal dpiY = logicalDpiY();
    const auto design = [dpiX, dpiY](float left, float top, float width, float height) {
        return Layout::toPixels(twips(left, top, width, height), dpiX, dpiY);
    };
    // What a button's caption needs: the text and the style's margins around it, without the
    // minimum width some styles give every button, which is no caption's need.
    const auto widest = [](std::initializer_list<QPushButton *> buttons) {
        int width = 0;
        for (const QPushButton *button : buttons) {
            QStyleOptionButton option;
            option.initFrom(button);
            const QFontMetrics metrics = button->fontMetrics();
            const QSize text = metrics.size(Qt::TextShowMnemonic, button->text());
            width = std::max(width,
                             button->style()
                                 ->sizeFromContents(QStyle::CT_PushButton, &option, text, button)
                                 .width());
        }
        return width;
    };
    const auto tallest = [](std::initializer_list<QWidget *> widgets) {
        int height = 0;
        for (const QWidget *widget : widgets)
            height = std::max(height, widget->sizeHint().height());
        return height;
    };
    const std::array<QLabel *, 7> labels
        = { Label1, Label2, Label3, Label4, Label5, Label6, Label7 };
    const std::array<ColourSwatch *, 7> swatches
        = { ShowColorTime,    ShowColorTotalTime, ShowColorTitle,     ShowColorArtist,
            ShowColorCDTitle, ShowColorNextSong,  ShowColorBackground };
    const std::array<QPushButton *, 7> setButtons
        = { TextcolorTime,    TextcolorTotalTime, TextcolorTitle,     TextcolorArtist,
            TextcolorCDTitle, TextcolorNextSong,  TextcolorBackground };

    // The design at the default font is the least each column and row gets; a caption that needs
    // more widens its column, and every column right of it moves over by as much. A taller font
    // makes the rows taller the same way, and moves everything below down.
    int labelWidth = 0;
    for (const QLabel *widget : labels)
        labelWidth = std::max(labelWidth, widget->sizeHint().width());
    const QRect label = design(120, 120, 1095, 255);
    const QRect setColour = design(1920, 120, 1215, 375);
    const QRect okCancel = design(3360, 120, 1095, 375);
    const int labelExtra = std::max(0, labelWidth - label.width());
    const int setExtra = std::max(0, widest({ TextcolorTime }) - setColour.width());
    const int okExtra = std::max(0, widest({ Command1, Command3 }) - okCancel.width());
    const int rowExtra
        = std::max(0, tallest({ TextcolorTime, Command1, Command3, Label2 }) - setColour.height());

    for (std::size_t row = 0; row < labels.size(); ++row) {
        const float top = 120 + 480 * float(row);
        const int down = int(row) * rowExtra;
        QLabel *caption = labels[row];
        const QRect designed = design(120, top, 1095, 255);
        // The first label alone sizes itself to its caption, as designed.
        const QSize captionSize = row == 0
            ? caption->sizeHint()
            : QSize(designed.width() + labelExtra,
                    std::max(designed.height(), caption->sizeHint().height()));
        caption->setGeometry(QRect(designed.topLeft() + QPoint(0, down), captionSize));
        swatches[row]->setGeometry(design(1440, top, 375, 375).translated(labelExtra, down));
        setButtons[row]->setGeometry(design(1920, top, 1215, 375)
                                         .translated(labelExtra, down)
                                         .adjusted(0, 0, setExtra, rowExtra));
    }
    Command1->setGeometry(
        okCancel.translated(labelExtra + setExtra, 0).adjusted(0, 0, okExtra, rowExtra));
    Command3->setGeometry(design(3360, 600, 1095, 375)
                              .translated(labelExtra + setExtra, rowExtra)
                              .adjusted(0, 0, okExtra, rowExtra));

    // The frames span the window. Each holds its name field and, over it at the right, its
    // Select button; the field takes the width the button leaves.
    const QRect field = design(120, 240, 2775, 375); // in the frame
    const int selectExtra
        = std::max(0, widest({ Command2, Command5 }) - design(3120, 3720, 1095, 375).width());
    const int widthExtra = std::max(labelExtra + setExtra + okExtra, selectExtra);
    const int fieldExtra
        = std::max(0, tallest({ Scrdefault, Pictdefault, Command2, Command5 }) - field.height());
    int down = 7 * rowExtra;
    for (const auto &[box, name, button, top] :
         { std::tuple(Frame1, Scrdefault, Command2, 3480.f),
           std::tuple(Frame2, Pictdefault, Command5, 4320.f) }) {
        // The frame's caption takes the room its font needs above the field.
        const int captionExtra = std::max(0, box->contentsRect().top() - field.top());
        box->setGeometry(design(120, top, 4335, 735)
                             .translated(0, down)
                             .adjusted(0, 0, widthExtra, captionExtra + fieldExtra));
        name->setGeometry(
            field.translated(0, captionExtra).adjusted(0, 0, widthExtra - selectExtra, fieldExtra));
        button->setGeometry(design(3120, top + 240, 1095, 375)
                                .translated(widthExtra - selectExtra, down + captionExtra)
                                .adjusted(0, 0, selectExtra, fieldExtra));
        down += captionExtra + fieldExtra;
    }
    return design(0, 0, ClientWidth, ClientHeight).size() + QSize(widthExtra, down);
}

void VelorinOption::placeControls()
{
    const QSize client = arrangeControls();
    // Never smaller than what shows every control; larger leaves them where they are.
    setMinimumSize(client);
    // The client area is centred: the frame the desktop adds is not known before the window is
    // shown, and moving a shown window would make it jump.
    QRect area(QPoint(), client);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        area.moveCenter(screen->availableGeometry().center());
    setGeometry(area);
}

void VelorinOption::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A new desktop font or style while the window is open: the captions may need other room.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        const QSize client = arrangeControls();
        setMinimumSize(client);
        resize(size().expandedTo(client));
    }
}

void VelorinOption::Form_Load()
{
    using namespace SettingsKeys;
    Scrdefault->setText(m_settings->get(SaverSection, Name, QString()));
    saverPath = m_settings->get(SaverSection, FullPath, QString());
    Pictdefault->setText(m_settings->get(PictureSection, Name, QString()));
    picturePath = m_settings->get(PictureSection, FullPath, QString());
    showFullPaths();

    // A colour never stored starts at the colour the saver itself would draw for it, so that OK
    // without a change keeps the display as it is; black for all seven would hide every text.
    const std::array<std::pair<ColourSwatch *, const QString *>, 7> colours = { {
        { ShowColorTime, &Time },
        { ShowColorTotalTime, &TotalTime },
        { ShowColorArtist, &Artist },
        { ShowColorCDTitle, &CDTitle },
        { ShowColorTitle, &Title },
        { ShowColorNextSong, &NextSong },
        { ShowColorBackground, &Background },
    } };
    for (const auto &[swatch, key] : colours)
        swatch->setColour(Colour::read(*m_settings, *key, Colour::designColour(*key)));
}

QList<VelorinOption::StoredValue> VelorinOption::valuesToStore() const
{
    using namespace SettingsKeys;
    const auto colour = [](const ColourSwatch *swatch) { return Colour::toText(swatch->colour()); };
    return {
        { SaverSection, Name, Scrdefault->text() },
        { SaverSection, FullPath, saverPath },
        { PictureSection, Name, Pictdefault->text() },
        { PictureSection, FullPath, picturePath },
        { ColourSection, Time, colour(ShowColorTime) },
        { ColourSection, TotalTime, colour(ShowColorTotalTime) },
        { ColourSection, Title, colour(ShowColorTitle) },
        { ColourSection, Artist, colour(ShowColorArtist) },
        { ColourSection, CDTitle, colour(ShowColorCDTitle) },
        { ColourSection, NextSong, colour(ShowColorNextSong) },
        { ColourSection, Background, colour(ShowColorBackground) },
    };
}

void VelorinOption::Command1_Click()
{
    // All eleven values land in one replace of the file, so a saver starting meanwhile, or a
    // crash, never sees some new values beside old ones. A save that fails leaves the file whole
    // with its earlier values. Closing as if all were well would lose the user's choices without
    // a word, so the window stays open and says what failed (the store's reason names the file):
    // the user can free space or fix the file and press OK again.
    if (!m_settings->saveAll(valuesToStore())) {
        const QString reason = m_settings->lastError();
        CommonDialog1->showError(reason.left(1).toUpper() + reason.mid(1) + QLatin1Char('.'), this);
        return;
    }
    close();
}

void VelorinOption::Command3_Click()
{
    close();
}

void VelorinOption::keyPressEvent(QKeyEvent *event)
{
    // Here come the keys that the control with the focus leaves alone: a button takes Space, a
    // line being edited its editing keys, and both pass Enter and Escape on.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Command1->click();
        return;
    case Qt::Key_Escape:
        Command3->click();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void VelorinOption::Command2_Click()
{
    FileRequest request;
    request.title = SaverPickerTitle;
    request.filter = SaverFilter;
    request.filterIndex = PreselectedEntry;
    // With no saver chosen yet, the picker opens on the hand-over adapters that come with the
    // program: they are the "*.scr" files a Linux desktop has.
    request.initialLocation = saverPath.isEmpty() ? saverFolder : saverPath;
    request.fileName = Scrdefault->text();
    if (const std::optional<FileChoice> choice = CommonDialog1->chooseFile(request, this)) {
        Scrdefault->setText(choice->name);
        saverPath = choice->fullPath;
        showFullPaths();
    }
}

void VelorinOption::Command5_Click()
{
    FileRequest request;
    request.title = PicturePickerTitle;
    request.filter = PictureFilter;
    request.filterIndex = PreselectedEntry;
    request.initialLocation = picturePath;
    request.fileName = Pictdefault->text();
    if (const std::optional<FileChoice> choice = CommonDialog1->chooseFile(request, this)) {
        Pictdefault->setText(choice->name);
        picturePath = choice->fullPath;
        showFullPaths();
    }
}

void VelorinOption::showFullPaths()
{
    // The fields show names only; the path behind each is what the saver will use.
    Scrdefault->setToolTip(saverPath);
    Pictdefault->setToolTip(picturePath);
}

QString VelorinOption::installedSaverFolder()
{
    // VELORIN_SAVERS_DIR is the adapters' folder relative to the installed programs' folder,
    // computed by the build from the install layout.
    const QString folder = QDir::cleanPath(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(VELORIN_SAVERS_DIR)));
    return QFileInfo(folder).isDir() ? folder : QString();
}

void VelorinOption::pickColour(ColourSwatch *swatch)
{
    // A picked colour is always a direct one; a system colour survives only untouched.
    const std::optional<QColor> picked = CommonDialog1->chooseColour(swatch->shownColour(), this);
    if (picked && picked->isValid())
        swatch->setColour(Colour::fromColor(*picked));
}

void VelorinOption::TextcolorTime_Click()
{
    pickColour(ShowColorTime);
}

void VelorinOption::TextcolorTotalTime_Click()
{
    pickColour(ShowColorTotalTime);
}

void VelorinOption::TextcolorTitle_Click()
{
    pickColour(ShowColorTitle);
}

void VelorinOption::TextcolorArtist_Click()
{
    pickColour(ShowColorArtist);
}

void VelorinOption::TextcolorCDTitle_Click()
{
    pickColour(ShowColorCDTitle);
}

void VelorinOption::TextcolorNextSong_Click()
{
    pickColour(ShowColorNextSong);
}

void VelorinOption::TextcolorBackground_Click()
{
    pickColour(ShowColorBackground);
}
