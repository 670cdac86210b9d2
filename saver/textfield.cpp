// SPDX-License-Identifier: MIT
#include "textfield.h"

#include "colour.h"

#include <QGuiApplication>

TextField::TextField(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_NoMousePropagation);
}

void TextField::setCaption(const QString &caption)
{
    m_caption = caption;
    setText(mnemonicDisplayText(caption));
}

void TextField::setBackColour(qint32 colour)
{
    m_backColour = colour;
    QPalette p = palette();
    p.setColor(QPalette::Window, Colour::resolve(colour, QGuiApplication::palette()));
    setPalette(p);
}

void TextField::setForeColour(qint32 colour)
{
    m_foreColour = colour;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Colour::resolve(colour, QGuiApplication::palette()));
    setPalette(p);
}

QString mnemonicDisplayText(const QString &caption)
{
    QString shown;
    shown.reserve(caption.size());
    const qsizetype size = caption.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (caption[i] != QLatin1Char('&')) {
            shown.append(caption[i]);
            continue;
        }
        if (i + 1 < size && caption[i + 1] == QLatin1Char('&')) {
            shown.append(QLatin1Char('&'));
            ++i;
        }
    }
    return shown;
}
