// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>

// One of the saver's text fields. Like a window-system label it reads "&" as a mnemonic marker:
// "&&" shows a single "&" and a lone "&" is not shown. The player's texts reach the field with
// every "&" doubled so that they show as sent.
//
// The text is always plain: markup from the player is shown, never interpreted. The field takes
// no input of its own and lets none through to the window: clicks and moves that fall on it are
// not the window's.
class TextField : public QLabel
{
    Q_OBJECT
public:
    explicit TextField(QWidget *parent);

    void setCaption(const QString &caption);
    // The text as set, with its mnemonic markers; text() is what is shown.
    QString caption() const { return m_caption; }

    // Colours as colour values (direct or system colours, see Colour).
    void setBackColour(qint32 colour);
    void setForeColour(qint32 colour);
    qint32 backColour() const { return m_backColour; }
    qint32 foreColour() const { return m_foreColour; }

private:
    QString m_caption;
    qint32 m_backColour = 0;
    qint32 m_foreColour = 0;
};

// The text a caption shows: "&&" becomes "&", any other "&" disappears. Linear in the length.
QString mnemonicDisplayText(const QString &caption);
