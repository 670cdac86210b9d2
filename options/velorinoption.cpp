// SPDX-License-Identifier: MIT
#include "velorinoption.h"

#include "colour.h"
#include "colourswatch.h"
#include "commondialog.h"
#include "layout.h"
#include "settingsstore.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <array>
#include <optional>
#include <utility>

namespace {

// One title for both file pickers, the picture's included.
const QString PickerTitle = QStringLiteral("Choose a default screen saver");
const QString SaverFilter = QStringLiteral("All Files (*.*)|*.*|Screen Saver File(*.scr)|*.scr");
const QString PictureFilter
    = QStringLiteral("All Files (*.*)|*.*|Picture File(*.gif,*.jpg,*.bmp,*.wmf,*.rle,*.emf)"
                     "|*.gif;*.jpg;*.bmp;*.wmf;*.rle;*.emf");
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
    // Enter must not click a button that merely has the focus.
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

void VelorinOption::placeControls()
{
    const qreal dpiX = logicalDpiX();
    const qreal dpiY = logicalDpiY();
    const auto place
        = [dpiX, dpiY](QWidget *widget, float left, float top, float width, float height) {
              widget->setGeometry(Layout::toPixels(twips(left, top, width, height), dpiX, dpiY));
          };

    place(Label1, 120, 120, 1095, 255);
    // The first label alone sizes itself to its caption, from the same top-left corner.
    Label1->resize(Label1->sizeHint());
    place(ShowColorTime, 1440, 120, 375, 375);
    place(TextcolorTime, 1920, 120, 1215, 375);
    place(Label2, 120, 600, 1095, 255);
    place(ShowColorTotalTime, 1440, 600, 375, 375);
    place(TextcolorTotalTime, 1920, 600, 1215, 375);
    place(Label3, 120, 1080, 1095, 255);
    place(ShowColorTitle, 1440, 1080, 375, 375);
    place(TextcolorTitle, 1920, 1080, 1215, 375);
    place(Label4, 120, 1560, 1095, 255);
    place(ShowColorArtist, 1440, 1560, 375, 375);
    place(TextcolorArtist, 1920, 1560, 1215, 375);
    place(Label5, 120, 2040, 1095, 255);
    place(ShowColorCDTitle, 1440, 2040, 375, 375);
    place(TextcolorCDTitle, 1920, 2040, 1215, 375);
    place(Label6, 120, 2520, 1095, 255);
    place(ShowColorNextSong, 1440, 2520, 375, 375);
    place(TextcolorNextSong, 1920, 2520, 1215, 375);
    place(Label7, 120, 3000, 1095, 255);
    place(ShowColorBackground, 1440, 3000, 375, 375);
    place(TextcolorBackground, 1920, 3000, 1215, 375);
    place(Command1, 3360, 120, 1095, 375);
    place(Command3, 3360, 600, 1095, 375);
    place(Frame1, 120, 3480, 4335, 735);
    place(Scrdefault, 120, 240, 2775, 375); // in Frame1
    place(Command2, 3120, 3720, 1095, 375);
    place(Frame2, 120, 4320, 4335, 735);
    place(Pictdefault, 120, 240, 2775, 375); // in Frame2
    place(Command5, 3120, 4560, 1095, 375);

    // The client area is centred: the frame the desktop adds is not known before the window is
    // shown, and moving a shown window would make it jump.
    QRect client(QPoint(),
                 Layout::toPixels(twips(0, 0, ClientWidth, ClientHeight), dpiX, dpiY).size());
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        client.moveCenter(screen->availableGeometry().center());
    setGeometry(client);
}

void VelorinOption::Form_Load()
{
    using namespace SettingsKeys;
    Scrdefault->setText(m_settings->get(SaverSection, Name, QString()));
    saverPath = m_settings->get(SaverSection, FullPath, QString());
    Pictdefault->setText(m_settings->get(PictureSection, Name, QString()));
    picturePath = m_settings->get(PictureSection, FullPath, QString());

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
    // a word, so the window stays open and says so: the user can free space or fix the folder
    // and press OK again.
    if (!m_settings->saveAll(valuesToStore())) {
        CommonDialog1->showError(
            QStringLiteral("The options could not be saved to %1.").arg(m_settings->fileName()),
            this);
        return;
    }
    close();
}

void VelorinOption::Command3_Click()
{
    close();
}

void VelorinOption::Command2_Click()
{
    FileRequest request;
    request.title = PickerTitle;
    request.filter = SaverFilter;
    request.filterIndex = PreselectedEntry;
    request.initialLocation = saverPath;
    request.fileName = Scrdefault->text();
    if (const std::optional<FileChoice> choice = CommonDialog1->chooseFile(request, this)) {
        Scrdefault->setText(choice->name);
        saverPath = choice->fullPath;
    }
}

void VelorinOption::Command5_Click()
{
    FileRequest request;
    request.title = PickerTitle;
    request.filter = PictureFilter;
    request.filterIndex = PreselectedEntry;
    request.initialLocation = picturePath;
    request.fileName = Pictdefault->text();
    if (const std::optional<FileChoice> choice = CommonDialog1->chooseFile(request, this)) {
        Pictdefault->setText(choice->name);
        picturePath = choice->fullPath;
    }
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
