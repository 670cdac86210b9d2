// SPDX-License-Identifier: MIT
#include "textfield.h"

#include "colour.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextOption>

#include <algorithm>

TextField::TextField(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TextField::setCaption(const QString &caption)
{
    // Most fields of an update keep their text (the artist, the album, an empty time): the
    // fitting already done for it still holds.
    if (caption == m_caption)
        return;
    m_caption = caption;
    m_isFitted = false;
    setText(mnemonicDisplayText(caption));
}

void TextField::setBackColour(qint32 colour)
{
    m_backColour = colour;
    QPalette p = palette();
    p.setColor(QPalette::Window, Colour::resolve(colour));
    setPalette(p);
}

void TextField::setForeColour(qint32 colour)
{
    m_foreColour = colour;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Colour::resolve(colour));
    setPalette(p);
}

void TextField::setDimmed(bool isDimmed)
{
    if (isDimmed == m_isDimmed)
        return;
    m_isDimmed = isDimmed;
    update();
}

QColor TextField::drawnColour() const
{
    const QColor fore = palette().color(QPalette::WindowText);
    return m_isDimmed ? Colour::halfway(fore, palette().color(QPalette::Window)) : fore;
}

void TextField::setOverflow(TextFit::Overflow overflow)
{
    if (overflow == m_overflow)
        return;
    m_overflow = overflow;
    m_isFitted = false;
    update();
}

const TextFit::Result &TextField::fitted() const
{
    if (!m_isFitted) {
        m_fitted = TextFit::fit(text(), font(), QSizeF(size()), wordWrap(), m_overflow);
        m_isFitted = true;
    }
    return m_fitted;
}

void TextField::paintEvent(QPaintEvent *)
{
    const TextFit::Result &shown = fitted();
    if (shown.lines.isEmpty())
        return;
    QFont drawn = font();
    drawn.setPointSizeF(shown.pointSize);
    QPainter painter(this);
    painter.setFont(drawn);
    painter.setPen(drawnColour());
    // Each line keeps the direction of the whole text, so a right-to-left title reads from the
    // right and its "…" sits at its logical end.
    QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
    option.setTextDirection(text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);
    const QFontMetricsF metrics(drawn);
    qreal top = 0;
    for (const QString &line : shown.lines) {
        painter.drawText(QRectF(0, top, width(), metrics.height()), line, option);
        top += metrics.lineSpacing();
    }
}

void TextField::resizeEvent(QResizeEvent *event)
{
    m_isFitted = false;
    QLabel::resizeEvent(event);
}

void TextField::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        m_isFitted = false;
    QLabel::changeEvent(event);
}

QString mnemonicDisplayText(const QString &caption)
{
    // Most captions hold no "&" at all: they are shown as they are, shared rather than copied.
    // The player waits for its answer until every field of a message is set, and a title may be
    // 64 KiB long.
    const qsizetype first = caption.indexOf(QLatin1Char('&'));
    if (first < 0)
        return caption;
    const qsizetype size = caption.size();
    const QChar *in = caption.constData();
    QString shown(size, Qt::Uninitialized);
    QChar *out = shown.data();
    QChar *const begin = out;
    std::copy(in, in + first, out);
    out += first;
    for (qsizetype i = first; i < size; ++i) {
        if (in[i] != QLatin1Char('&')) {
            *out++ = in[i];
            continue;
        }
        if (i + 1 < size && in[i + 1] == QLatin1Char('&')) {
            *out++ = QLatin1Char('&');
            ++i;
        }
    }
    shown.truncate(out - begin);
    return shown;
}
