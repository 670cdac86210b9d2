// SPDX-License-Identifier: MIT
#pragma once

#include "textfit.h"

#include <QLabel>

// One of the saver's text fields. Like a window-system label it reads "&" as a mnemonic marker:
// "&&" shows a single "&" and a lone "&" is not shown. The player's texts reach the field with
// every "&" doubled so that they show as sent.
//
// The text is always plain: markup from the player is shown, never interpreted. A text too long
// for the field is drawn smaller, then shortened with "…" (see TextFit): no glyph is ever cut
// by the field's edge. font() stays the field's designed font; the size drawn may be smaller.
//
// The field takes no input: clicks and moves over it are the window's, as over the bare
// background.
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

    // Dimmed, the text is drawn in its colour mixed halfway toward the background colour; the
    // colours themselves stay as they are.
    void setDimmed(bool isDimmed);
    bool isDimmed() const { return m_isDimmed; }
    // The colour the text is drawn in now.
    QColor drawnColour() const;
    // What a text too long for the field at 60 % becomes: shortened (the default) or, for a
    // field whose text tells nothing once cut (a time), drawn smaller still, whole.
    void setOverflow(TextFit::Overflow overflow);

    // What is drawn: the lines and their size, fitted to the field as it is now.
    const TextFit::Result &fitted() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString m_caption;
    qint32 m_backColour = 0;
    qint32 m_foreColour = 0;
    TextFit::Overflow m_overflow = TextFit::Overflow::Elide;
    mutable TextFit::Result m_fitted;
    mutable bool m_isFitted = false;
    bool m_isDimmed = false;
};

// The text a caption shows: "&&" becomes "&", any other "&" disappears. Linear in the length.
QString mnemonicDisplayText(const QString &caption);
