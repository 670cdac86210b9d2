// SPDX-License-Identifier: MIT
#include "textfit.h"

#include <QFontMetricsF>
#include <QTextLayout>

namespace TextFit {

namespace {

// Text widths and heights come out of font hinting in fractions of a pixel; a line this much
// wider than its box still shows every glyph whole.
constexpr qreal Slack = 0.01;

struct Lines
{
    QStringList texts;
    QList<int> starts;
    qreal widest = 0;
};

QString flattened(const QString &text)
{
    QString flat = text;
    for (QChar &c : flat) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return flat;
}

QTextOption layoutOption(const QString &text, bool wrap)
{
    QTextOption option;
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setTextDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    return option;
}

// The text broken into lines of at most width pixels (one line without wrap).
Lines breakLines(const QString &text, const QFont &font, qreal width, bool wrap)
{
    Lines lines;
    QTextLayout layout(text, font);
    layout.setTextOption(layoutOption(text, wrap));
    layout.setCacheEnabled(true);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Without wrapping the line is as long as the text; its natural width tells whether it
        // fits.
        line.setLineWidth(wrap ? width : qreal(1e7));
        // A wrapped line keeps the blank it broke at; drawn centred it would sit off centre.
        QString shown = text.mid(line.textStart(), line.textLength());
        while (shown.endsWith(QLatin1Char(' ')))
            shown.chop(1);
        lines.texts.append(shown);
        lines.starts.append(line.textStart());
        lines.widest = qMax(lines.widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return lines;
}

QFont atSize(const QFont &font, qreal pointSize)
{
    QFont sized = font;
    sized.setPointSizeF(pointSize);
    return sized;
}

bool fits(const Lines &lines, const QFont &font, const QSizeF &box)
{
    return lines.widest <= box.width() + Slack
        && linesHeight(font, int(lines.texts.size())) <= box.height() + Slack;
}

}

qreal linesHeight(const QFont &font, int n)
{
    if (n <= 0)
        return 0;
    const QFontMetricsF metrics(font);
    return metrics.height() + (n - 1) * metrics.lineSpacing();
}

Result fit(const QString &input, const QFont &font, const QSizeF &box, bool wrap, Overflow overflow)
{
    // No screen shows this many characters in one field even at the smallest size; laying out
    // more (a player may send 65,000) would only cost time at every paint.
    const bool isCut = input.size() > MaximumCharacters;
    const QString text = flattened(isCut ? input.left(MaximumCharacters) : input);
    const qreal full = font.pointSizeF();
    Result result;
    result.pointSize = full;
    if (text.isEmpty() || full <= 0)
        return result;

    // A cut text goes on beyond what is shown, so it never fits whole: no layout at full size.
    if (!isCut) {
        Lines lines = breakLines(text, font, box.width(), wrap);
        if (fits(lines, font, box)) {
            result.lines = lines.texts;
            return result;
        }
    }

    // Largest fitting size by bisection between a size that fits and one that does not: a
    // smaller size never needs more room, so the sizes that fit form one range below some bound.
    // A quarter of a point is finer than the steps the font renders in.
    const auto largestFitting = [&](qreal low, qreal high, Lines best) {
        while (high - low > 0.25) {
            const qreal middle = (low + high) / 2;
            const QFont middleFont = atSize(font, middle);
            Lines tried = breakLines(text, middleFont, box.width(), wrap);
            if (fits(tried, middleFont, box)) {
                low = middle;
                best = std::move(tried);
            } else {
                high = middle;
            }
        }
        result.pointSize = low;
        result.lines = best.texts;
        return result;
    };
    const qreal smallest = full * MinimumScale;
    const QFont smallestFont = atSize(font, smallest);
    const Lines atSmallest = breakLines(text, smallestFont, box.width(), wrap);
    if (!isCut && fits(atSmallest, smallestFont, box))
        return largestFitting(smallest, full, atSmallest);
    if (!isCut && overflow == Overflow::Shrink && SmallestPointSize < smallest) {
        const QFont floorFont = atSize(font, SmallestPointSize);
        Lines atFloor = breakLines(text, floorFont, box.width(), wrap);
        if (fits(atFloor, floorFont, box))
            return largestFitting(SmallestPointSize, smallest, std::move(atFloor));
    }

    // Too long even at the smallest size: as many lines as the box holds, the last shortened.
    result.pointSize = smallest;
    const QFontMetricsF metrics(smallestFont);
    int room = 1;
    while (room < atSmallest.texts.size()
           && linesHeight(smallestFont, room + 1) <= box.height() + Slack)
        ++room;
    result.lines = atSmallest.texts.mid(0, room - 1);
    QString rest = text.mid(atSmallest.starts.value(room - 1));
    QString last = metrics.elidedText(rest, Qt::ElideRight, box.width());
    // A cut text that happens to fit still goes on beyond what is shown.
    if (isCut && last == rest) {
        while (!last.isEmpty()
               && metrics.horizontalAdvance(last + QChar(0x2026)) > box.width() + Slack)
            last.chop(1);
        last += QChar(0x2026);
    }
    // elidedText gives up on a box narrower than the ellipsis itself; a lone "…" is still
    // better than nothing only when it fits, otherwise the line stays empty.
    if (last.isEmpty() && metrics.horizontalAdvance(QString(QChar(0x2026))) <= box.width() + Slack)
        last = QString(QChar(0x2026));
    result.isElided = isCut || room < atSmallest.texts.size() || last != rest;
    result.lines.append(last);
    return result;
}

}
