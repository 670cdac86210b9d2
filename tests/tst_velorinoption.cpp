// SPDX-License-Identifier: MIT
#include "colour.h"
#include "colourswatch.h"
#include "fakecommondialog.h"
#include "layout.h"
#include "settingsstore.h"
#include "velorinoption.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using StoredValue = VelorinOption::StoredValue;

namespace {

// Section names as they appear in the settings file; the tests join them to a key with "/" to
// match the "section/key" names that QSettings reports.
const QString Saver = QStringLiteral("Default_saver");
const QString Picture = QStringLiteral("Default_picture");
const QString Colours = QStringLiteral("Default_color");

// A value for every key, each different, in the order OK stores them.
const QList<StoredValue> Example = {
    { Saver, QStringLiteral("Name"), QStringLiteral("aurora.scr") },
    { Saver, QStringLiteral("FullPath"), QStringLiteral("/opt/savers/aurora.scr") },
    { Picture, QStringLiteral("Name"), QStringLiteral("cover.jpg") },
    { Picture, QStringLiteral("FullPath"), QStringLiteral("/home/ann/Pictures/cover.jpg") },
    { Colours, QStringLiteral("Time"), QStringLiteral("255") },
    { Colours, QStringLiteral("TotalTime"), QStringLiteral("65280") },
    { Colours, QStringLiteral("Title"), QStringLiteral("16711680") },
    { Colours, QStringLiteral("Artist"), QStringLiteral("8421504") },
    { Colours, QStringLiteral("CDTitle"), QStringLiteral("-2147483640") },
    { Colours, QStringLiteral("NextSong"), QStringLiteral("4210752") },
    { Colours, QStringLiteral("Background"), QStringLiteral("12632256") },
};

// A window on a settings file of its own, with pickers that answer as the test scripts them.
struct Fixture
{
    // Members, the window included, are built before this body runs, so these values reach the
    // file only after the window exists. A test must call Form_Load to see them, and
    // loadFillsControls relies on a control not yet showing its value before that call.
    explicit Fixture(const QList<StoredValue> &stored = {})
    {
        SettingsStore writer(path);
        for (const StoredValue &value : stored)
            writer.save(value.section, value.key, value.text);
    }

    // Finds a descendant by object name and class; it returns null when none matches both, which
    // held() and the checks on existence depend on.
    template<typename Widget = QWidget> Widget *control(const QString &name)
    {
        return window.findChild<Widget *>(name);
    }

    // Members are initialised in declaration order: dir must come before path, which is built from
    // it, and store and dialogs before window, which takes both by reference.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Velorin.conf"));
    SettingsStore store { path };
    // Answers pickers from fileAnswers and colourAnswers, and records fileRequests,
    // colourRequests, parents and errors. The tests treat an empty answer list as a cancelled
    // picker.
    FakeCommonDialog dialogs;
    VelorinOption window { store, dialogs };
};

// Every value in a settings file, by "section/key".
QMap<QString, QString> storedIn(const QString &path)
{
    QMap<QString, QString> values;
    // INI format gives every entry as "section/key" from allKeys(), the same shape asMap() builds,
    // so the two maps compare directly.
    const QSettings file(path, QSettings::IniFormat);
    const QStringList keys = file.allKeys();
    for (const QString &key : keys)
        values.insert(key, file.value(key).toString());
    return values;
}

// Turns a list into the "section/key" map that storedIn() gives. A QMap sorts its keys, so this
// comparison ignores order, and okStoresElevenValuesInOrder checks the order separately.
QMap<QString, QString> asMap(const QList<StoredValue> &values)
{
    QMap<QString, QString> map;
    for (const StoredValue &value : values)
        map.insert(value.section + QLatin1Char('/') + value.key, value.text);
    return map;
}

// What a control or window variable holds, as text: a field's text, a swatch's colour value.
QString held(Fixture &f, const QString &name)
{
    // saverPath and picturePath are window variables, not controls, so they are matched by name
    // before any lookup of a child.
    if (name == QLatin1String("saverPath"))
        return f.window.saverPath;
    if (name == QLatin1String("picturePath"))
        return f.window.picturePath;
    if (const auto *field = f.control<QLineEdit>(name))
        return field->text();
    if (const auto *swatch = f.control<ColourSwatch>(name))
        return Colour::toText(swatch->colour());
    // A name that matches nothing yields this text instead of a null dereference, so a failed
    // QCOMPARE shows which name was wrong.
    return QStringLiteral("<no control %1>").arg(name);
}

// Only labels, buttons and group boxes have a caption here. Line edits and swatches give an empty
// string, which their data rows expect.
QString caption(const QWidget *widget)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (const auto *button = qobject_cast<const QPushButton *>(widget))
        return button->text();
    if (const auto *frame = qobject_cast<const QGroupBox *>(widget))
        return frame->title();
    return QString();
}

// Samples what is actually painted rather than the colour value the widget holds, so a test can
// tell the shown colour apart from the stored one.
QColor centrePixel(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    return image.pixelColor(image.rect().center());
}

// Returns false if the window is never activated, so callers QVERIFY the result before they send
// keys or read the focus widget.
bool showActive(QWidget &window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    return QTest::qWaitForWindowActive(&window);
}

// Sets the application font for the test's windows and restores it on the way out.
struct FontGuard
{
    // saved is a member initialiser and runs before this body, so it captures the font as it was
    // before setFont replaces it.
    explicit FontGuard(const QFont &font) { QApplication::setFont(font); }
    ~FontGuard() { QApplication::setFont(saved); }
    const QFont saved = QApplication::font();
};

// A font small enough for every caption to fit the designed sizes, as the classic dialog font
// did: the design geometry shows unchanged.
QFont designFont()
{
    QFont font(QStringLiteral("DejaVu Sans Condensed"));
    // A pixel size rather than a point size, so the caption widths stay the same whatever the
    // screen's DPI.
    font.setPixelSize(8);
    return font;
}

// Restores the application palette on the way out, whatever the test did to it.
struct PaletteGuard
{
    // The destructor also runs when a failed QCOMPARE returns early, so a later test never
    // inherits a changed palette.
    ~PaletteGuard() { QApplication::setPalette(saved); }
    const QPalette saved = QApplication::palette();
};

}

class TestVelorinOption : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void controlsAsDesigned_data();
    void controlsAsDesigned();
    void windowAsDesigned();
    void captionsFitAtAnyFont_data();
    void captionsFitAtAnyFont();
    void namesShowFullPathAsTooltip();
    void tabFollowsFocusOrder();
    void dialogKeys_data();
    void dialogKeys();

    void loadFillsControls_data();
    void loadFillsControls();
    void freshStoreShowsDesignColours_data();
    void freshStoreShowsDesignColours();
    void systemColourShownResolvedAndStoredUnchanged();

    void pickedColourLandsInItsSwatch_data();
    void pickedColourLandsInItsSwatch();
    void pickedFileLandsInNameAndPath_data();
    void pickedFileLandsInNameAndPath();
    void saverPickerStartsAtAdapters();
    void cancelledPickerChangesNothing_data();
    void cancelledPickerChangesNothing();

    void okStoresElevenValuesInOrder();
    void failedSaveKeepsTheWindowOpen_data();
    void failedSaveKeepsTheWindowOpen();
    void handEditedFileSavesWithoutAlarm();
    void cancelStoresNothing_data();
    void cancelStoresNothing();
    void editedNameStoredWithPathUnchanged_data();
    void editedNameStoredWithPathUnchanged();

    void configureSwitchOpensWindowUntilClosed();
};

// Each row's tag is the control's object name. kind is its class name, parent the object name of
// its parent widget, and twips its designed rectangle.
void TestVelorinOption::controlsAsDesigned_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QList<float>>("twips"); // left, top, width, height

    // The window's own object name, so controls placed directly on the window report it as their
    // parent.
    const QString window = QStringLiteral("VelorinOption");
    const QString setColor = QStringLiteral("Set Color");
    const auto row = [](const char *name, const char *kind, const QString &parent,
                        const QString &text, QList<float> twips) {
        QTest::newRow(name) << QString::fromLatin1(kind) << parent << text << twips;
    };
    // Swatches have no caption, and caption() returns an empty string for them.
    const QString swatch = QString();
    // Width and height of -1 mean only the position comes from the design; the size must match
    // sizeHint().
    row("Label1", "QLabel", window, QStringLiteral("Time :"), { 120, 120, -1, -1 });
    row("ShowColorTime", "ColourSwatch", window, swatch, { 1440, 120, 375, 375 });
    row("TextcolorTime", "QPushButton", window, setColor, { 1920, 120, 1215, 375 });
    row("Label2", "QLabel", window, QStringLiteral("Total Time :"), { 120, 600, 1095, 255 });
    row("ShowColorTotalTime", "ColourSwatch", window, swatch, { 1440, 600, 375, 375 });
    row("TextcolorTotalTime", "QPushButton", window, setColor, { 1920, 600, 1215, 375 });
    row("Label3", "QLabel", window, QStringLiteral("Title :"), { 120, 1080, 1095, 255 });
    row("ShowColorTitle", "ColourSwatch", window, swatch, { 1440, 1080, 375, 375 });
    row("TextcolorTitle", "QPushButton", window, setColor, { 1920, 1080, 1215, 375 });
    row("Label4", "QLabel", window, QStringLiteral("Artist :"), { 120, 1560, 1095, 255 });
    row("ShowColorArtist", "ColourSwatch", window, swatch, { 1440, 1560, 375, 375 });
    row("TextcolorArtist", "QPushButton", window, setColor, { 1920, 1560, 1215, 375 });
    row("Label5", "QLabel", window, QStringLiteral("CD Title :"), { 120, 2040, 1095, 255 });
    row("ShowColorCDTitle", "ColourSwatch", window, swatch, { 1440, 2040, 375, 375 });
    row("TextcolorCDTitle", "QPushButton", window, setColor, { 1920, 2040, 1215, 375 });
    row("Label6", "QLabel", window, QStringLiteral("Next Song :"), { 120, 2520, 1095, 255 });
    row("ShowColorNextSong", "ColourSwatch", window, swatch, { 1440, 2520, 375, 375 });
    row("TextcolorNextSong", "QPushButton", window, setColor, { 1920, 2520, 1215, 375 });
    row("Label7", "QLabel", window, QStringLiteral("Background :"), { 120, 3000, 1095, 255 });
    row("ShowColorBackground", "ColourSwatch", window, swatch, { 1440, 3000, 375, 375 });
    row("TextcolorBackground", "QPushButton", window, setColor, { 1920, 3000, 1215, 375 });
    row("Command1", "QPushButton", window, QStringLiteral("OK"), { 3360, 120, 1095, 375 });
    row("Command3", "QPushButton", window, QStringLiteral("Cancel"), { 3360, 600, 1095, 375 });
    row("Frame1", "QGroupBox", window, QStringLiteral("Default Screen Saver"),
        { 120, 3480, 4335, 735 });
    // Placed relative to Frame1, because geometry() is measured from the parent widget, not from
    // the window.
    row("Scrdefault", "QLineEdit", QStringLiteral("Frame1"), QString(), { 120, 240, 2775, 375 });
    // A child of the window whose rectangle lies inside Frame1's. Left 3120 to 4215 falls within
    // 120 to 4455, and top 3720 to 4095 falls within 3480 to 4215.
    row("Command2", "QPushButton", window, QStringLiteral("Select"), { 3120, 3720, 1095, 375 });
    row("Frame2", "QGroupBox", window, QStringLiteral("Default Picture"), { 120, 4320, 4335, 735 });
    row("Pictdefault", "QLineEdit", QStringLiteral("Frame2"), QString(), { 120, 240, 2775, 375 });
    row("Command5", "QPushButton", window, QStringLiteral("Select"), { 3120, 4560, 1095, 375 });
}

// Place and size in pixels at the window's DPI, relative to the control's parent; a width of -1
// means sized to the caption.
void TestVelorinOption::controlsAsDesigned()
{
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QString, caption);
    QFETCH(QList<float>, twips);
    // With the small design font every caption fits its designed box, so the layout keeps the
    // design geometry and exact comparison is possible.
    const FontGuard font(designFont());
    Fixture f;
    // The row's tag doubles as the object name to look up.
    const QWidget *widget = f.control(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(widget);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), kind);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(::caption(widget), caption);

    Layout::Geometry g;
    g.left = twips[0];
    g.top = twips[1];
    g.width = twips[2];
    g.height = twips[3];
    // Logical DPI of the window itself, the same figures the window is expected to use when it
    // converts its own design.
    const qreal dpiX = f.window.logicalDpiX();
    const qreal dpiY = f.window.logicalDpiY();
    // A caption-sized control is compared on its top-left from the design and its size from
    // sizeHint(); every other control is compared on the full converted rectangle.
    if (g.width < 0) {
        const QRect placed = Layout::toPixels(g, dpiX, dpiY);
        QCOMPARE(widget->geometry(), QRect(placed.topLeft(), widget->sizeHint()));
    } else {
        QCOMPARE(widget->geometry(), Layout::toPixels(g, dpiX, dpiY));
    }
}

// Checks the title, the window flags and modality, the size against the design and the position on
// screen.
void TestVelorinOption::windowAsDesigned()
{
    const FontGuard font(designFont());
    Fixture f;
    VelorinOption &window = f.window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Velorin Options"));
    QCOMPARE(window.windowType(), Qt::Window);
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    // Unequal minimum and maximum sizes mean the window can still be resized, even without a
    // maximise button.
    QVERIFY(window.minimumSize() != window.maximumSize());
    QCOMPARE(window.windowModality(), Qt::NonModal);
    QCOMPARE(window.font(), QApplication::font());

    // The designed client area of 4575 by 5340, converted at the window's DPI. The window opens at
    // exactly that size and can't be shrunk below it.
    Layout::Geometry client;
    client.width = 4575;
    client.height = 5340;
    QCOMPARE(window.size(),
             Layout::toPixels(client, window.logicalDpiX(), window.logicalDpiY()).size());
    QCOMPARE(window.minimumSize(), window.size());

    QVERIFY(showActive(window));
    // Distance from the centre of the primary screen's available area. A tolerance of one pixel
    // allows for halving an odd width or height.
    const QPoint offCentre = window.geometry().center()
        - QGuiApplication::primaryScreen()->availableGeometry().center();
    QVERIFY2(offCentre.manhattanLength() <= 1,
             qPrintable(QStringLiteral("off by %1, %2").arg(offCentre.x()).arg(offCentre.y())));

    // The Select buttons lie over the frames and must be the ones a click reaches.
    for (const char *name : { "Command2", "Command5" }) {
        // childAt() returns the topmost widget at a point, so a frame stacked above its button
        // would come back instead of the button.
        const QWidget *button = f.control(QLatin1String(name));
        QCOMPARE(window.childAt(button->geometry().center()), button);
    }
}

// A zero point size means the application's default font is left as it is; the other rows try
// larger and wider fonts.
void TestVelorinOption::captionsFitAtAnyFont_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pointSize"); // 0: the application's default font
    QTest::newRow("default") << QString() << 0;
    QTest::newRow("gnome11") << QStringLiteral("DejaVu Sans") << 11;
    QTest::newRow("large20") << QStringLiteral("DejaVu Sans") << 20;
    QTest::newRow("wideSerif14") << QStringLiteral("DejaVu Serif") << 14;
}

// Every caption shows whole, nothing overlaps but the Select buttons over their frames, the
// columns and rows keep their order, and the window can't be made smaller than what shows it all.
void TestVelorinOption::captionsFitAtAnyFont()
{
    QFETCH(QString, family);
    QFETCH(int, pointSize);
    // The guard restores the application font when the test returns, whether it passes or fails.
    const FontGuard font(pointSize ? QFont(family, pointSize) : QApplication::font());
    Fixture f;
    f.window.Form_Load();
    VelorinOption &w = f.window;

    // Each label must be at least as large as its size hint, or part of its caption would be cut
    // off.
    for (const QLabel *label :
         { w.Label1, w.Label2, w.Label3, w.Label4, w.Label5, w.Label6, w.Label7 }) {
        const QSize hint = label->sizeHint();
        QVERIFY2(label->width() >= hint.width() && label->height() >= hint.height(),
                 qPrintable(label->objectName()));
    }
    // Only the first and last Set Color buttons are measured, along with OK, Cancel and both
    // Select buttons.
    for (const QPushButton *button : { w.TextcolorTime, w.TextcolorBackground, w.Command1,
                                       w.Command3, w.Command2, w.Command5 }) {
        QStyleOptionButton option;
        option.initFrom(button);
        const QRect contents
            = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        // TextShowMnemonic measures the text as drawn, with any '&' shown as an underline rather
        // than counted as a character.
        const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
        QVERIFY2(contents.width() >= text.width()
                     && button->height() >= button->sizeHint().height(),
                 qPrintable(button->objectName()));
    }
    // Each name field must sit below the frame's title area and lie wholly inside the frame.
    for (QGroupBox *frame : { w.Frame1, w.Frame2 }) {
        const QLineEdit *field = frame->findChild<QLineEdit *>();
        QVERIFY(field->y() >= frame->contentsRect().top());
        QVERIFY(frame->rect().contains(field->geometry()));
    }

    // Direct children only: the name fields are measured relative to their frames, and the frame
    // checks above cover them.
    const QList<QWidget *> topLevel = w.findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    // The smallest client area, placed at the origin; every control must fit inside it.
    const QRect client(QPoint(), w.minimumSize());
    for (const QWidget *a : topLevel) {
        QVERIFY2(client.contains(a->geometry()), qPrintable(a->objectName()));
        // Every pair is checked in both orders, so an exemption has to hold either way round,
        // which the two isSelectOn calls provide.
        for (const QWidget *b : topLevel) {
            // The Select buttons lie over their own frames, as designed.
            const auto isSelectOn = [&](const QWidget *button, const QWidget *frame) {
                return (button == w.Command2 && frame == w.Frame1)
                    || (button == w.Command5 && frame == w.Frame2);
            };
            if (a != b && !isSelectOn(a, b) && !isSelectOn(b, a))
                QVERIFY2(!a->geometry().intersects(b->geometry()),
                         qPrintable(a->objectName() + QLatin1Char('/') + b->objectName()));
        }
    }
    // Each Select button sits on its own frame, beside its name field.
    QVERIFY(w.Frame1->geometry().contains(w.Command2->geometry()));
    QVERIFY(w.Frame2->geometry().contains(w.Command5->geometry()));
    QVERIFY(w.Scrdefault->geometry().translated(w.Frame1->pos()).right() < w.Command2->x());
    QVERIFY(w.Label7->x() < w.ShowColorBackground->x());
    QVERIFY(w.ShowColorBackground->geometry().right() < w.TextcolorBackground->x());
    QVERIFY(w.TextcolorTime->geometry().right() < w.Command1->x());
    QVERIFY(w.TextcolorBackground->geometry().bottom() < w.Frame1->y());

    Layout::Geometry design;
    design.width = 4575;
    design.height = 5340;
    // However large the font, the minimum size never drops below the design size at this DPI.
    const QSize designed = Layout::toPixels(design, w.logicalDpiX(), w.logicalDpiY()).size();
    QVERIFY(w.minimumSize().width() >= designed.width());
    QVERIFY(w.minimumSize().height() >= designed.height());
    // The window opens at its minimum size, the smallest that shows everything.
    QCOMPARE(w.size(), w.minimumSize());

    // A larger window keeps every control where it was.
    QList<QRect> before;
    for (const QWidget *widget : topLevel)
        before << widget->geometry();
    // Shown first, so the resize reaches the window at once instead of waiting until it appears.
    w.show();
    w.resize(w.size() + QSize(200, 100));
    QList<QRect> after;
    for (const QWidget *widget : topLevel)
        after << widget->geometry();
    // Equal geometry after the window grows by 200 by 100 means no control stretches or moves.
    QCOMPARE(after, before);
}

// The tooltip on each name field shows the stored full path after loading. It also follows a new
// file pick, taking the FileChoice's first member, the full path.
void TestVelorinOption::namesShowFullPathAsTooltip()
{
    Fixture f(Example);
    f.window.Form_Load();
    QCOMPARE(f.window.Scrdefault->toolTip(), QStringLiteral("/opt/savers/aurora.scr"));
    QCOMPARE(f.window.Pictdefault->toolTip(), QStringLiteral("/home/ann/Pictures/cover.jpg"));

    f.dialogs.fileAnswers
        = { FileChoice { QStringLiteral("/srv/new.scr"), QStringLiteral("new.scr") } };
    f.window.Command2->click();
    QCOMPARE(f.window.Scrdefault->toolTip(), QStringLiteral("/srv/new.scr"));
}

// Focus starts on OK when the window appears. Thirteen Tab presses visit every focusable control
// and wrap back to OK; labels and swatches are never visited.
void TestVelorinOption::tabFollowsFocusOrder()
{
    Fixture f;
    QVERIFY(showActive(f.window));
    QCOMPARE(QApplication::focusWidget(), f.control(QStringLiteral("Command1")));

    const QStringList expected = {
        QStringLiteral("Command2"),           QStringLiteral("Command3"),
        QStringLiteral("Scrdefault"),         QStringLiteral("TextcolorTime"),
        QStringLiteral("TextcolorTotalTime"), QStringLiteral("TextcolorTitle"),
        QStringLiteral("TextcolorArtist"),    QStringLiteral("TextcolorCDTitle"),
        QStringLiteral("TextcolorNextSong"),  QStringLiteral("TextcolorBackground"),
        QStringLiteral("Pictdefault"),        QStringLiteral("Command5"),
        QStringLiteral("Command1"),
    };
    QStringList visited;
    // Each key goes to whichever widget holds focus at that moment, so one wrong stop would shift
    // the rest of the visited list.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, expected);
}

// Return on any button other than the one with focus still presses OK, and Space presses only the
// focused button. "select" means the saver picker opened, and with no answer scripted it is
// cancelled.
void TestVelorinOption::dialogKeys_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("pressed"); // "ok", "cancel" or "select" (the saver picker opens)
    const QString ok = QStringLiteral("ok");
    const QString cancel = QStringLiteral("cancel");
    QTest::newRow("okReturn") << QStringLiteral("Command1") << int(Qt::Key_Return) << ok;
    QTest::newRow("okEnter") << QStringLiteral("Command1") << int(Qt::Key_Enter) << ok;
    QTest::newRow("okSpace") << QStringLiteral("Command1") << int(Qt::Key_Space) << ok;
    QTest::newRow("okEscape") << QStringLiteral("Command1") << int(Qt::Key_Escape) << cancel;
    QTest::newRow("cancelReturn") << QStringLiteral("Command3") << int(Qt::Key_Return) << ok;
    QTest::newRow("cancelSpace") << QStringLiteral("Command3") << int(Qt::Key_Space) << cancel;
    QTest::newRow("selectReturn") << QStringLiteral("Command2") << int(Qt::Key_Return) << ok;
    QTest::newRow("selectSpace") << QStringLiteral("Command2") << int(Qt::Key_Space)
                                 << QStringLiteral("select");
    QTest::newRow("setColorReturn")
        << QStringLiteral("TextcolorTitle") << int(Qt::Key_Return) << ok;
    QTest::newRow("nameReturn") << QStringLiteral("Scrdefault") << int(Qt::Key_Return) << ok;
    QTest::newRow("nameEscape") << QStringLiteral("Pictdefault") << int(Qt::Key_Escape) << cancel;
}

// Escape cancels and Enter presses OK wherever the focus is; Space presses the focused button.
void TestVelorinOption::dialogKeys()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(QString, pressed);
    Fixture f;
    f.window.Form_Load();
    QVERIFY(showActive(f.window));
    QWidget *widget = f.control(focus);
    widget->setFocus();
    // The focus change can arrive through the event loop, so the comparison is retried until it
    // holds.
    QTRY_COMPARE(QApplication::focusWidget(), widget);

    QTest::keyClick(widget, Qt::Key(key));
    // Only the cancelled saver picker leaves the window open. OK and Cancel both close it.
    QCOMPARE(f.window.isVisible(), pressed == QLatin1String("select"));
    // A fresh fixture writes no file, so the file exists only if OK saved.
    QCOMPARE(QFile::exists(f.path), pressed == QLatin1String("ok"));
    QCOMPARE(f.dialogs.fileRequests.size(), pressed == QLatin1String("select") ? 1 : 0);
    // No key on any row opens a colour picker, not even Return on a Set Color button.
    QVERIFY(f.dialogs.colourRequests.isEmpty());
}

void TestVelorinOption::loadFillsControls_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("value");
    const QStringList controls = {
        QStringLiteral("Scrdefault"),          QStringLiteral("saverPath"),
        QStringLiteral("Pictdefault"),         QStringLiteral("picturePath"),
        QStringLiteral("ShowColorTime"),       QStringLiteral("ShowColorTotalTime"),
        QStringLiteral("ShowColorTitle"),      QStringLiteral("ShowColorArtist"),
        QStringLiteral("ShowColorCDTitle"),    QStringLiteral("ShowColorNextSong"),
        QStringLiteral("ShowColorBackground"),
    };
    // The control list follows Example's order, so row i pairs a control with Example[i], tagged
    // "section/key".
    for (qsizetype i = 0; i < controls.size(); ++i)
        QTest::newRow(qPrintable(Example[i].section + QLatin1Char('/') + Example[i].key))
            << controls[i] << Example[i].text;
}

void TestVelorinOption::loadFillsControls()
{
    QFETCH(QString, control);
    QFETCH(QString, value);
    Fixture f(Example);
    // The value differs before loading, which shows it came from Form_Load and not from
    // construction.
    QVERIFY(held(f, control) != value);
    f.window.Form_Load();
    QCOMPARE(held(f, control), value);
}

// The colours a store with no entries shows. Four keys hold the value named windowBackground, a
// system colour rather than a fixed one.
void TestVelorinOption::freshStoreShowsDesignColours_data()
{
    QTest::addColumn<QString>("swatch");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("colour");
    const QString windowBackground = QStringLiteral("-2147483643");
    QTest::newRow("Time") << QStringLiteral("ShowColorTime") << QStringLiteral("Time")
                          << windowBackground;
    QTest::newRow("TotalTime") << QStringLiteral("ShowColorTotalTime")
                               << QStringLiteral("TotalTime") << windowBackground;
    QTest::newRow("Title") << QStringLiteral("ShowColorTitle") << QStringLiteral("Title")
                           << QStringLiteral("16777215");
    QTest::newRow("Artist") << QStringLiteral("ShowColorArtist") << QStringLiteral("Artist")
                            << windowBackground;
    QTest::newRow("CDTitle") << QStringLiteral("ShowColorCDTitle") << QStringLiteral("CDTitle")
                             << windowBackground;
    QTest::newRow("NextSong") << QStringLiteral("ShowColorNextSong") << QStringLiteral("NextSong")
                              << QStringLiteral("8421631");
    QTest::newRow("Background") << QStringLiteral("ShowColorBackground")
                                << QStringLiteral("Background") << QStringLiteral("0");
}

// OK without a change must keep the saver looking as it does without stored colours.
void TestVelorinOption::freshStoreShowsDesignColours()
{
    QFETCH(QString, swatch);
    QFETCH(QString, key);
    QFETCH(QString, colour);
    Fixture f;
    f.window.Form_Load();
    // A store with no entries leaves both name fields empty.
    QCOMPARE(held(f, swatch), colour);
    QCOMPARE(held(f, QStringLiteral("Scrdefault")), QString());
    QCOMPARE(held(f, QStringLiteral("Pictdefault")), QString());

    // Called directly rather than through a click. Saving without a change must write exactly the
    // colour shown.
    f.window.Command1_Click();
    QCOMPARE(storedIn(f.path).value(Colours + QLatin1Char('/') + key), colour);
}

void TestVelorinOption::systemColourShownResolvedAndStoredUnchanged()
{
    // The palette is changed below, and the guard puts it back even when a check fails early.
    const PaletteGuard guard;
    const QString windowBackground = QStringLiteral("-2147483643");
    Fixture f({ { Colours, QStringLiteral("Time"), windowBackground } });
    f.window.Form_Load();
    f.window.show();
    auto *swatch = f.control<ColourSwatch>(QStringLiteral("ShowColorTime"));
    // The classic window background, as the saver shows it, whatever the desktop's theme.
    const QColor white(Qt::white);
    // The swatch paints white although the stored text is the system colour value, not a plain
    // number.
    QCOMPARE(centrePixel(swatch), white);

    // The picker starts at the colour the user sees.
    f.control<QPushButton>(QStringLiteral("TextcolorTime"))->click();
    // The picker opens at the resolved colour, white, and not at the stored system value.
    QCOMPARE(f.dialogs.colourRequests, QList<QColor> { white });

    // A dark theme changes nothing; the stored value stays the system colour.
    QPalette dark = guard.saved;
    // Only the Base role is darkened. processEvents delivers the palette change before the swatch
    // is grabbed again.
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    QApplication::setPalette(dark);
    QCoreApplication::processEvents();
    QCOMPARE(centrePixel(swatch), white);

    // The stored text stays the system colour value; it is never replaced by the number for white.
    f.window.Command1_Click();
    QCOMPARE(storedIn(f.path).value(QStringLiteral("Default_color/Time")), windowBackground);
}

void TestVelorinOption::pickedColourLandsInItsSwatch_data()
{
    QTest::addColumn<QString>("button");
    // Indexes 4 to 10 are the seven Default_color entries, in the order of Example.
    QTest::addColumn<int>("index"); // of the swatch's value in valuesToStore()
    QTest::newRow("Time") << QStringLiteral("TextcolorTime") << 4;
    QTest::newRow("TotalTime") << QStringLiteral("TextcolorTotalTime") << 5;
    QTest::newRow("Title") << QStringLiteral("TextcolorTitle") << 6;
    QTest::newRow("Artist") << QStringLiteral("TextcolorArtist") << 7;
    QTest::newRow("CDTitle") << QStringLiteral("TextcolorCDTitle") << 8;
    QTest::newRow("NextSong") << QStringLiteral("TextcolorNextSong") << 9;
    QTest::newRow("Background") << QStringLiteral("TextcolorBackground") << 10;
}

void TestVelorinOption::pickedColourLandsInItsSwatch()
{
    QFETCH(QString, button);
    QFETCH(int, index);
    Fixture f(Example);
    f.window.Form_Load();
    // The colour the picker should start at: the stored text parsed, then resolved to a QColor the
    // way the swatch shows it.
    const QColor before = Colour::resolve(Colour::parse(Example[index].text).value());
    f.dialogs.colourAnswers = { QColor(0x12, 0x34, 0x56) };

    f.control<QPushButton>(button)->click();
    QCOMPARE(f.dialogs.colourRequests, QList<QColor> { before });
    QCOMPARE(f.dialogs.parents, QList<QWidget *> { &f.window });
    QList<StoredValue> expected = Example;
    // Red 0x12, green 0x34, blue 0x56 is stored with red in the lowest byte, giving 0x563412,
    // which is 5649426.
    expected[index].text = QStringLiteral("5649426"); // 0x563412
    // Only the chosen colour changes; the other ten values keep their text and their place.
    QCOMPARE(f.window.valuesToStore(), expected);
}

void TestVelorinOption::pickedFileLandsInNameAndPath_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("title");
    // The filter lists pairs of label and pattern separated by '|'. filterIndex 1 selects the
    // first pair, All Files.
    QTest::newRow("saver") << QStringLiteral("Command2") << Saver
                           << QStringLiteral("All Files (*.*)|*.*|Screen Saver File(*.scr)|*.scr")
                           << QStringLiteral("Choose a default screen saver");
    QTest::newRow("picture") << QStringLiteral("Command5") << Picture
                             << QStringLiteral("All Files (*.*)|*.*|Picture File(*.gif,*.jpg,"
                                               "*.jpeg,*.png,*.webp,*.bmp,*.wmf,*.rle,*.emf)"
                                               "|*.gif;*.jpg;*.jpeg;*.png;*.webp;*.bmp;*.wmf;"
                                               "*.rle;*.emf")
                             << QStringLiteral("Choose a default picture");
}

void TestVelorinOption::pickedFileLandsInNameAndPath()
{
    QFETCH(QString, button);
    QFETCH(QString, section);
    QFETCH(QString, filter);
    QFETCH(QString, title);
    Fixture f(Example);
    f.window.Form_Load();
    const QMap<QString, QString> before = asMap(Example);
    const QString nameKey = section + QStringLiteral("/Name");
    const QString pathKey = section + QStringLiteral("/FullPath");
    // A name with a space and an upper-case extension must come back exactly as picked.
    f.dialogs.fileAnswers = { FileChoice { QStringLiteral("/srv/Chosen File.SCR"),
                                           QStringLiteral("Chosen File.SCR") } };

    f.control<QPushButton>(button)->click();
    QCOMPARE(f.dialogs.fileRequests.size(), 1);
    const FileRequest &request = f.dialogs.fileRequests.constFirst();
    QCOMPARE(request.title, title);
    QCOMPARE(request.filter, filter);
    QCOMPARE(request.filterIndex, 1);
    // The picker starts at the stored full path, with the stored name already filled in.
    QCOMPARE(request.initialLocation, before.value(pathKey));
    QCOMPARE(request.fileName, before.value(nameKey));
    QCOMPARE(f.dialogs.parents, QList<QWidget *> { &f.window });

    QMap<QString, QString> expected = before;
    expected[nameKey] = QStringLiteral("Chosen File.SCR");
    expected[pathKey] = QStringLiteral("/srv/Chosen File.SCR");
    // Only this section's Name and FullPath take the picked file; the nine other values are
    // unchanged.
    QCOMPARE(asMap(f.window.valuesToStore()), expected);
}

// With no saver chosen yet, the saver picker opens on the installed hand-over adapters.
void TestVelorinOption::saverPickerStartsAtAdapters()
{
    Fixture f;
    f.window.Form_Load();
    f.window.saverFolder = QStringLiteral("/usr/share/velorin/savers");
    f.window.Command2->click();
    f.window.Command5->click();
    QCOMPARE(f.dialogs.fileRequests.size(), 2);
    QCOMPARE(f.dialogs.fileRequests[0].initialLocation, f.window.saverFolder);
    // The picture picker has no adapter folder, so with no stored path it starts at an empty
    // location.
    QCOMPARE(f.dialogs.fileRequests[1].initialLocation, QString());

    // Once a saver path is set, it replaces saverFolder as the saver picker's starting point.
    f.window.saverPath = QStringLiteral("/opt/savers/aurora.scr");
    f.window.Command2->click();
    QCOMPARE(f.dialogs.fileRequests[2].initialLocation, f.window.saverPath);
}

void TestVelorinOption::cancelledPickerChangesNothing_data()
{
    QTest::addColumn<QString>("button");
    // The two file pickers and the seven colour pickers, each with no answer scripted, so each is
    // cancelled.
    for (const char *name :
         { "Command2", "Command5", "TextcolorTime", "TextcolorTotalTime", "TextcolorTitle",
           "TextcolorArtist", "TextcolorCDTitle", "TextcolorNextSong", "TextcolorBackground" })
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestVelorinOption::cancelledPickerChangesNothing()
{
    QFETCH(QString, button);
    Fixture f(Example);
    f.window.Form_Load();
    // A name typed but not yet saved must survive a cancelled picker, since valuesToStore() reads
    // the field.
    f.control<QLineEdit>(QStringLiteral("Scrdefault"))->setText(QStringLiteral("typed.scr"));
    const QList<StoredValue> before = f.window.valuesToStore();

    f.control<QPushButton>(button)->click();
    // Exactly one picker was asked for, of whichever kind the button opens.
    QCOMPARE(f.dialogs.fileRequests.size() + f.dialogs.colourRequests.size(), 1);
    QCOMPARE(f.window.valuesToStore(), before);
}

void TestVelorinOption::okStoresElevenValuesInOrder()
{
    Fixture f(Example);
    f.window.Form_Load();
    // Loading then listing gives back Example exactly, values and order both.
    QCOMPARE(f.window.valuesToStore(), Example);

    // On a fresh store the file holds the eleven values and nothing else.
    Fixture fresh;
    fresh.window.Form_Load();
    fresh.window.show();
    // One colour changed on the fresh store, so the saved file holds one value that differs from
    // the defaults.
    fresh.dialogs.colourAnswers = { QColor(1, 2, 3) };
    fresh.control<QPushButton>(QStringLiteral("TextcolorArtist"))->click();
    const QList<StoredValue> values = fresh.window.valuesToStore();

    fresh.control<QPushButton>(QStringLiteral("Command1"))->click();
    QVERIFY(!fresh.window.isVisible());
    // The saved file holds the eleven values and no other key that QSettings can see.
    QCOMPARE(storedIn(fresh.path), asMap(values));
    // One file written at once, its keys in the order OK stores them.
    QFile file(fresh.path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList keys;
    // Section headers have no '=', so they are skipped. A key is the text before the first '=', so
    // an '=' inside a value can't cut it short.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.contains('='))
            keys << QString::fromLatin1(line.left(line.indexOf('=')));
    }
    QStringList expectedKeys;
    for (const StoredValue &value : values)
        expectedKeys << value.key;
    // Keys are compared without their sections, so Name and FullPath each appear twice, once under
    // the saver and once under the picture.
    QCOMPARE(keys, expectedKeys);
    QCOMPARE(storedIn(fresh.path).value(QStringLiteral("Default_color/Artist")),
             QStringLiteral("197121")); // 0x030201
}

// A store that can't be written: OK says what failed and keeps the window, and the user's
// choices with it.
void TestVelorinOption::failedSaveKeepsTheWindowOpen_data()
{
    // reason is a phrase the error text must contain.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("noFolder") << QStringLiteral("noFolder") << QStringLiteral("Not a directory");
    QTest::newRow("fifo") << QStringLiteral("fifo") << QStringLiteral("a FIFO");
}

void TestVelorinOption::failedSaveKeepsTheWindowOpen()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Velorin.conf"));
    if (kind == QLatin1String("noFolder")) {
        // A plain file sits where the settings folder should be, so the store's path runs through
        // a file and can't be created.
        QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        path = blocker.fileName() + QStringLiteral("/Velorin.conf");
    } else {
        // A FIFO takes the settings file's place. ignoreMessage also fails the test if the warning
        // naming it never appears.
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("a FIFO")));
    }
    SettingsStore store(path);
    FakeCommonDialog dialogs;
    VelorinOption window(store, dialogs);
    window.Form_Load();
    window.show();

    // The store's "cannot save" warning must appear too.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot save")));
    window.findChild<QPushButton *>(QStringLiteral("Command1"))->click();
    // The window stays open with the user's choices, and exactly one error is shown, naming the
    // file and the reason on a single line.
    QVERIFY(window.isVisible());
    QCOMPARE(dialogs.errors.size(), 1);
    const QString &error = dialogs.errors.first();
    QVERIFY2(error.contains(store.fileName()) && error.contains(reason)
                 && !error.contains(QLatin1Char('\n')),
             qPrintable(error));
}

// Lines the store can't read (a byte-order mark, a comment, a line without '=') are no failure of
// the save: OK stores and closes without a word.
void TestVelorinOption::handEditedFileSavesWithoutAlarm()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Velorin.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A byte-order mark, a comment line and a line with no '=' around one readable entry.
    file.write("\xEF\xBB\xBF# chosen by hand\n[Default_saver]\nName=aurora.scr\nno equals sign\n");
    file.close();
    SettingsStore store(path);
    FakeCommonDialog dialogs;
    VelorinOption window(store, dialogs);
    window.Form_Load();
    // The readable entry still loads despite the odd lines around it.
    QCOMPARE(window.Scrdefault->text(), QStringLiteral("aurora.scr"));
    window.show();

    window.Command1->click();
    QCOMPARE(dialogs.errors, QStringList());
    QVERIFY(!window.isVisible());
    // After the save, QSettings sees only the eleven values; none of the odd lines shows up as a
    // key.
    QCOMPARE(storedIn(path), asMap(window.valuesToStore()));
}

void TestVelorinOption::cancelStoresNothing_data()
{
    // Cancel clicked, or the window closed as by its title-bar button.
    QTest::addColumn<bool>("byButton");
    QTest::newRow("cancelButton") << true;
    QTest::newRow("closeButton") << false;
}

void TestVelorinOption::cancelStoresNothing()
{
    QFETCH(bool, byButton);
    Fixture f(Example);
    QFile file(f.path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file's raw bytes before any change, compared byte for byte at the end.
    const QByteArray before = file.readAll();
    file.close();
    f.window.Form_Load();
    f.window.show();
    f.dialogs.colourAnswers = { QColor(1, 2, 3) };
    f.dialogs.fileAnswers
        = { FileChoice { QStringLiteral("/srv/x.scr"), QStringLiteral("x.scr") } };
    // A picked colour, a picked saver and a typed picture name, all of which must be thrown away.
    f.control<QPushButton>(QStringLiteral("TextcolorBackground"))->click();
    f.control<QPushButton>(QStringLiteral("Command2"))->click();
    f.control<QLineEdit>(QStringLiteral("Pictdefault"))->setText(QStringLiteral("typed.jpg"));

    if (byButton)
        f.control<QPushButton>(QStringLiteral("Command3"))->click();
    else
        f.window.close();
    QVERIFY(!f.window.isVisible());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

// A name typed over or cleared; the stored full path must not follow it.
void TestVelorinOption::editedNameStoredWithPathUnchanged_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("typed");
    QTest::newRow("typedSaver") << QStringLiteral("Scrdefault") << Saver
                                << QStringLiteral("other.scr");
    QTest::newRow("emptiedSaver") << QStringLiteral("Scrdefault") << Saver << QString();
    QTest::newRow("typedPicture") << QStringLiteral("Pictdefault") << Picture
                                  << QStringLiteral("other.jpg");
    QTest::newRow("emptiedPicture") << QStringLiteral("Pictdefault") << Picture << QString();
}

void TestVelorinOption::editedNameStoredWithPathUnchanged()
{
    QFETCH(QString, field);
    QFETCH(QString, section);
    QFETCH(QString, typed);
    Fixture f(Example);
    f.window.Form_Load();
    QVERIFY(showActive(f.window));
    auto *edit = f.control<QLineEdit>(field);
    edit->setFocus();
    // Ctrl+A selects all and Backspace clears it. For an empty typed value keyClicks types
    // nothing, so the field ends empty.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, typed);

    f.control<QPushButton>(QStringLiteral("Command1"))->click();
    QMap<QString, QString> expected = asMap(Example);
    // Only Name takes the typed text; FullPath keeps its stored value even though the two no
    // longer match.
    expected[section + QStringLiteral("/Name")] = typed;
    QCOMPARE(storedIn(f.path), expected);
}

// The real program on a private X server: "/C" shows the window, Space on the focused OK button
// stores and closes it, and the process ends with it.
void TestVelorinOption::configureSwitchOpensWindowUntilClosed()
{
    // Skipped rather than failed when either tool is absent.
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfb.isEmpty() || xdotool.isEmpty())
        QSKIP("needs Xvfb and xdotool (scripts/install-deps installs them)");

    QProcess server;
    // -displayfd 1 makes Xvfb write its display number to standard output once it is ready.
    server.start(xvfb,
                 { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp") });
    QVERIFY(server.waitForStarted());
    // Waits up to ten seconds at a time until a whole line, the display number, has arrived.
    while (!server.canReadLine())
        QVERIFY2(server.waitForReadyRead(10000), "Xvfb did not name its display");
    // The number becomes a display name such as ":1".
    const QString display = QLatin1Char(':') + QString::fromLatin1(server.readLine().trimmed());

    QTemporaryDir config;
    // The per-user path under XDG_CONFIG_HOME where the program must load and save; the check at
    // the end reads this file.
    const QString store = config.filePath(QStringLiteral("Velorin/Velorin.conf"));
    {
        // Scoped, so this store is destroyed before the program starts.
        SettingsStore earlier(store);
        earlier.save(Saver, QStringLiteral("Name"), QStringLiteral("aurora.scr"));
        earlier.save(Colours, QStringLiteral("Title"), QStringLiteral("255"));
    }
    QTemporaryDir runtime;
    // Owner-only access, as Qt requires of a runtime folder.
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());

    QProcess options;
    options.setProcessEnvironment(env);
    // The program's folder comes from VELORIN_BIN_DIR; "/C" asks for the options window.
    options.start(qEnvironmentVariable("VELORIN_BIN_DIR") + QStringLiteral("/velorin"),
                  { QStringLiteral("/C") });
    QVERIFY(options.waitForStarted());

    QProcess tool;
    tool.setProcessEnvironment(env);
    // --sync waits until a visible window whose title matches the anchored pattern exactly
    // appears, then prints its id.
    tool.start(xdotool,
               { QStringLiteral("search"), QStringLiteral("--sync"),
                 QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                 QStringLiteral("^Velorin Options$") });
    QVERIFY2(tool.waitForFinished(20000), "no window named \"Velorin Options\" appeared");
    const QString windowId = QString::fromLatin1(tool.readAllStandardOutput()).trimmed();
    QVERIFY(!windowId.isEmpty());
    // The program must still be running while its window is open.
    QVERIFY(options.state() == QProcess::Running);

    // Focus starts on OK, so Space presses it: the values are stored and the window closes.
    tool.start(xdotool,
               { QStringLiteral("windowfocus"), QStringLiteral("--sync"), windowId,
                 QStringLiteral("key"), QStringLiteral("space") });
    QVERIFY(tool.waitForFinished(20000));
    QCOMPARE(tool.exitCode(), 0);

    // The process must end on its own once the window closes.
    QVERIFY2(options.waitForFinished(20000), "the program outlived its window");
    QCOMPARE(options.exitStatus(), QProcess::NormalExit);
    QCOMPARE(options.exitCode(), 0);
    // Loaded from the per-user store and written back to it, the saver's own colours where
    // nothing was stored.
    const QString windowBackground = QStringLiteral("-2147483643");
    // The two values stored beforehand come back, and every other colour is the design colour a
    // store with no entries shows.
    const QMap<QString, QString> expected = {
        { QStringLiteral("Default_saver/Name"), QStringLiteral("aurora.scr") },
        { QStringLiteral("Default_saver/FullPath"), QString() },
        { QStringLiteral("Default_picture/Name"), QString() },
        { QStringLiteral("Default_picture/FullPath"), QString() },
        { QStringLiteral("Default_color/Time"), windowBackground },
        { QStringLiteral("Default_color/TotalTime"), windowBackground },
        { QStringLiteral("Default_color/Title"), QStringLiteral("255") },
        { QStringLiteral("Default_color/Artist"), windowBackground },
        { QStringLiteral("Default_color/CDTitle"), windowBackground },
        { QStringLiteral("Default_color/NextSong"), QStringLiteral("8421631") },
        { QStringLiteral("Default_color/Background"), QStringLiteral("0") },
    };
    QCOMPARE(storedIn(store), expected);

    // The private X server is stopped here, after the checks have passed.
    server.terminate();
    QVERIFY(server.waitForFinished(10000));
}

QTEST_MAIN(TestVelorinOption)
#include "tst_velorinoption.moc"
