// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <QSizeF>
#include <QStringList>

// Fitting a text into a display field: plain functions over values (fonts are measured, nothing
// is drawn), so that every case can be checked without a window.
namespace TextFit {

// How far a text may shrink before it is shortened instead: 60% of the field's own size.
constexpr qreal MinimumScale = 0.6;
// Characters beyond this many are never laid out: the text is taken as too long and shortened.
constexpr qsizetype MaximumCharacters = 2000;

// What happens to a text that doesn't fit at MinimumScale.
enum class Overflow {
    Elide, // drawn at the minimum and shortened with "…"
    Shrink, // drawn smaller still, whole: for texts whose every character counts (a time)
};

// The smallest size a shrinking text is drawn at. Only a box too small to read anything in
// needs it; there the text is shortened after all, so that nothing is drawn beyond the box.
constexpr qreal SmallestPointSize = 1.0;

struct Result
{
    qreal pointSize = 0; // the size to draw at: the font's own, or smaller down to the minimum
    QStringList lines; // the lines to draw, top to bottom; the last may end with "…"
    bool isElided = false;
};

// Fits text into a box of the given size in pixels, drawn in font at its point size or smaller.
// The whole text at the largest size that fits wins; a text that fits at no size down to
// MinimumScale of the font's size is drawn at that minimum and shortened with "…" at its logical
// end (so a right-to-left text loses its end, on the left). With wrap, words flow onto as many
// lines as fit (a word longer than a line breaks anywhere) and the last line that fits ends with
// "…"; without it, the text is one line. Line breaks in the text count as blanks. No line is
// ever wider than the box; a box lower than one line still gets one line.
//
// With Overflow::Shrink a text that fits at no size down to MinimumScale goes on shrinking, down
// to SmallestPointSize, and is drawn whole at the largest size that fits.
Result fit(const QString &text, const QFont &font, const QSizeF &box, bool wrap,
           Overflow overflow = Overflow::Elide);

// The pixel height of n lines in font: the first line's full height, then one line spacing for
// each further line. What fit() assumes when it checks a box's height, and what a field uses to
// place the lines.
qreal linesHeight(const QFont &font, int n);

}
