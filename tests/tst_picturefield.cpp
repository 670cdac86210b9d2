// SPDX-License-Identifier: MIT
// The picture field on screen: what a change of picture, of dimming or of place leaves in the
// window's backing store, read back as the platform shows it. A change repaints only the places
// the picture leaves and takes, so every case is held against the same field painted afresh.
#include "picturefield.h"

#include <QPainter>
#include <QScreen>
#include <QTest>

#include <functional>

namespace {

using Step = std::function<void(PictureField *)>;

const QColor Background(0x10, 0x20, 0x80);
const QRect FieldPlace(20, 10, 100, 60);

QImage solid(QSize size, const QColor &colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    image.fill(colour);
    return image;
}

// A top-level window of the background colour holding one picture field, as the saver's window
// holds CDImage.
struct Window
{
    Window()
        : field(&window)
    {
        window.setAutoFillBackground(true);
        QPalette p = window.palette();
        p.setColor(QPalette::Window, Background);
        window.setPalette(p);
        window.resize(140, 80);
        field.setGeometry(FieldPlace);
    }

    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }

    // The window as the platform shows it: its backing store, painted a change at a time.
    QImage shown() const
    {
        return window.screen()
            ->grabWindow(window.winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    QWidget window;
    PictureField field;
};

}

Q_DECLARE_METATYPE(Step)

class TestPictureField : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void changeRepaintsWhatItTouches_data();
    void changeRepaintsWhatItTouches();
    void pictureSitsInTheMiddleOfTheBackground();
};

void TestPictureField::changeRepaintsWhatItTouches_data()
{
    QTest::addColumn<QImage>("first");
    QTest::addColumn<Step>("change");
    const QImage wide = solid({ 100, 40 }, Qt::red);
    const QImage tall = solid({ 30, 60 }, Qt::green);
    const QImage glass
        = solid({ 60, 60 }, QColor(255, 255, 0, 128), QImage::Format_ARGB32_Premultiplied);
    const auto show = [](const QImage &picture) {
        return Step([picture](PictureField *f) { f->setPicture(picture); });
    };
    QTest::newRow("narrowerAfterWider") << wide << show(tall);
    QTest::newRow("widerAfterNarrower") << tall << show(wide);
    QTest::newRow("samePlace") << wide << show(solid({ 100, 40 }, Qt::white));
    QTest::newRow("none") << wide << show(QImage());
    QTest::newRow("firstOne") << QImage() << show(tall);
    QTest::newRow("transparent") << wide << show(glass);
    QTest::newRow("opaqueAfterTransparent") << glass << show(tall);
    QTest::newRow("dimmed") << wide << Step([](PictureField *f) { f->setDimmed(true); });
    QTest::newRow("undimmed") << wide << Step([](PictureField *f) {
        f->setDimmed(true);
        QCoreApplication::sendPostedEvents();
        f->setDimmed(false);
    });
    // The drift: the field moves a pixel, then the next picture comes.
    QTest::newRow("driftThenPicture") << wide << Step([tall](PictureField *f) {
        f->move(f->pos() + QPoint(1, 1));
        QCoreApplication::sendPostedEvents();
        f->setPicture(tall);
    });
    // A new layout: the picture decoded for the old size is drawn scaled.
    QTest::newRow("resized") << wide << Step([](PictureField *f) { f->resize(50, 60); });
}

void TestPictureField::changeRepaintsWhatItTouches()
{
    QFETCH(QImage, first);
    QFETCH(Step, change);
    Window changed;
    changed.field.setPicture(first);
    QVERIFY(changed.show());
    change(&changed.field);

    Window fresh;
    fresh.field.setGeometry(changed.field.geometry());
    fresh.field.setPicture(changed.field.picture());
    fresh.field.setDimmed(changed.field.isDimmed());
    QVERIFY(fresh.show());
    QTRY_COMPARE(changed.shown(), fresh.shown());
}

void TestPictureField::pictureSitsInTheMiddleOfTheBackground()
{
    Window w;
    w.field.setPicture(solid({ 30, 60 }, Qt::green));
    QVERIFY(w.show());
    const QImage shown = w.shown();
    const QPoint middle = FieldPlace.center();
    QCOMPARE(shown.pixelColor(middle), QColor(Qt::green));
    QCOMPARE(shown.pixelColor(middle + QPoint(14, 29)), QColor(Qt::green));
    QCOMPARE(shown.pixelColor(middle + QPoint(16, 0)), Background);
    QCOMPARE(shown.pixelColor(middle - QPoint(16, 0)), Background);
    QCOMPARE(shown.pixelColor(FieldPlace.topLeft()), Background);
}

QTEST_MAIN(TestPictureField)
#include "tst_picturefield.moc"
