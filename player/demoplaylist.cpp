// SPDX-License-Identifier: MIT
#include "demoplaylist.h"

#include <QDir>

namespace DemoPlaylist {

namespace {

using Covers::Shape;

// Rectangles and ellipses store their two opposite corners, top-left first, as a two-point
// polygon.
Shape rectangle(const QColor &colour, int left, int top, int right, int bottom)
{
    return { Shape::Kind::Rectangle, colour,
             QPolygon({ QPoint(left, top), QPoint(right, bottom) }) };
}

// Uses the same two-corner form as rectangle(); here the corners bound the ellipse.
Shape ellipse(const QColor &colour, int left, int top, int right, int bottom)
{
    return { Shape::Kind::Ellipse, colour, QPolygon({ QPoint(left, top), QPoint(right, bottom) }) };
}

// Polygons keep every corner in the given order.
Shape polygon(const QColor &colour, const QList<QPoint> &corners)
{
    return { Shape::Kind::Polygon, colour, QPolygon(corners) };
}

// A circle around the design's centre.
Shape disc(const QColor &colour, int radius)
{
    const int c = Covers::Size / 2;
    // A square box, 2 × radius wide and centred on c, makes the ellipse a circle: radius 90 spans
    // c − 90 to c + 90 on both axes.
    return ellipse(colour, c - radius, c - radius, c + radius, c + radius);
}

// totalTime and lengthSeconds both come from the same seconds, so they agree as PlaylistItem
// requires: 32 gives "0:32" and 32.
PlaylistItem track(const char *title, const char *artist, const char *cdTitle, int seconds)
{
    PlaylistItem entry;
    // fromUtf8, because the literals hold letters beyond ASCII written in UTF-8.
    entry.item.title = QString::fromUtf8(title);
    entry.item.artist = QString::fromUtf8(artist);
    entry.item.album = QString::fromUtf8(cdTitle);
    entry.item.totalTime = formatTime(seconds);
    entry.lengthSeconds = seconds;
    return entry;
}

// A whole CD shows its CD title as the item title, the same as a playlist file's "cd" entry
// without "title".
PlaylistItem wholeCd(const char *cdTitle, const char *artist, int seconds)
{
    PlaylistItem entry = track(cdTitle, artist, cdTitle, seconds);
    entry.item.isWholeCd = true;
    return entry;
}

// Gives the file suffix for a cover in this format; the plain and RLE8 BMP formats both use
// ".bmp".
const char *suffix(Covers::Format format)
{
    switch (format) {
    case Covers::Format::Jpeg:
        return ".jpg";
    case Covers::Format::Bmp:
    case Covers::Format::Rle8Bmp:
        return ".bmp";
    case Covers::Format::Gif:
        return ".gif";
    case Covers::Format::Wmf:
        return ".wmf";
    case Covers::Format::Emf:
        return ".emf";
    }
    // Reached only by a value outside the enumerators that the switch lists.
    return "";
}

}

// Builds the items anew on every call, with each picturePath empty. The seven entries cover all
// six formats, with Jpeg twice. Lengths run from 28 to 85 seconds.
std::vector<Entry> entries()
{
    using Covers::Format;
    // Shared by the star's two crossing polygons.
    const QColor gold(250, 200, 40);
    return {
        { track("Lanterns over Ørby Bay", "Mira Solvang & the Quiet Engines", "Harbour Lights", 32),
          { QColor(255, 150, 60),
            QColor(110, 30, 120),
            { disc(QColor(255, 230, 80), 90),
              polygon(QColor(30, 40, 90),
                      { QPoint(0, 400), QPoint(0, 300), QPoint(90, 230), QPoint(170, 320),
                        QPoint(260, 250), QPoint(400, 340), QPoint(400, 400) }) } },
          Format::Jpeg },
        { wholeCd("Les Heures Bleues du Café Véronèse", "Élodie Marchetti", 70),
          { QColor(20, 110, 70),
            QColor(10, 60, 40),
            { disc(QColor(20, 20, 20), 170), disc(QColor(45, 45, 45), 120),
              disc(QColor(20, 20, 20), 110), disc(QColor(210, 40, 40), 50) } },
          Format::Bmp },
        { track("Paper & Tin", "Tomasz Wiśniewski Trio", "Północ nad Wisłą", 28),
          { QColor(245, 235, 210),
            QColor(225, 210, 180),
            { rectangle(QColor(220, 40, 30), 30, 30, 190, 190),
              polygon(QColor(250, 200, 0),
                      { QPoint(370, 370), QPoint(210, 370), QPoint(370, 190) }),
              disc(QColor(30, 70, 200), 85) } },
          Format::Gif },
        { track("Über den Dächern", "Kessler & Novák", "Stadtlicht", 36),
          { QColor(0, 140, 150),
            QColor(0, 90, 110),
            { rectangle(QColor(230, 250, 250), 0, 60, 400, 80),
              rectangle(QColor(230, 250, 250), 0, 320, 400, 340),
              polygon(QColor(255, 120, 20),
                      { QPoint(200, 90), QPoint(310, 200), QPoint(200, 310), QPoint(90, 200) }) } },
          Format::Rle8Bmp },
        { wholeCd("Señales de Humo", "Los Hermanos Ibáñez", 85),
          { QColor(250, 250, 250),
            QColor(200, 200, 210),
            { disc(QColor(220, 0, 140), 180), disc(QColor(250, 250, 250), 140),
              disc(QColor(0, 180, 220), 100), disc(QColor(250, 250, 250), 60),
              disc(QColor(220, 0, 140), 25) } },
          Format::Wmf },
        { track("Fjärran ljus", "Saga Lindqvist", "Vinterspår & Eld", 30),
          { QColor(20, 30, 90),
            QColor(5, 10, 40),
            { rectangle(QColor(240, 240, 255), 60, 50, 72, 62),
              rectangle(QColor(240, 240, 255), 320, 80, 332, 92),
              rectangle(QColor(240, 240, 255), 90, 330, 102, 342),
              rectangle(QColor(240, 240, 255), 300, 320, 312, 332),
              polygon(gold,
                      { QPoint(200, 60), QPoint(250, 200), QPoint(200, 340), QPoint(150, 200) }),
              polygon(
                  gold,
                  { QPoint(80, 200), QPoint(200, 160), QPoint(320, 200), QPoint(200, 240) }) } },
          Format::Emf },
        { track("Rain & Neon Avenue", "Kōji Tanabe", "Nachtzug nach Åland", 34),
          { QColor(40, 0, 60),
            QColor(0, 0, 0),
            { rectangle(QColor(255, 40, 160), 40, 110, 360, 130),
              rectangle(QColor(40, 230, 255), 40, 270, 360, 290),
              ellipse(QColor(120, 255, 80), 120, 150, 280, 250) } },
          Format::Jpeg },
    };
}

// Covers are named cover1, cover2, … in entry order, with each format's suffix. The first failed
// write returns just the error and no items, so a playlist is never built with a missing cover.
// Covers written before the failure stay in directory.
PlaylistResult write(const QString &directory)
{
    PlaylistResult result;
    const QDir dir(directory);
    int number = 1;
    // The range-for keeps the returned vector alive for the whole loop, so each entry can be
    // changed in place before it is copied out.
    for (Entry &entry : entries()) {
        // For example, the third entry has number 3 and Format::Gif, which gives "cover3.gif"
        // inside directory.
        const QString path = dir.filePath(
            QStringLiteral("cover%1%2").arg(number++).arg(QLatin1String(suffix(entry.format))));
        const QString error = Covers::write(entry.format, entry.cover, path);
        if (!error.isEmpty())
            return { {}, error };
        // The path is set only once the cover is on disk.
        entry.item.item.picturePath = path;
        result.items.push_back(entry.item);
    }
    return result;
}

}
