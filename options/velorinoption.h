// SPDX-License-Identifier: MIT
#pragma once

#include "settingsstore.h"

#include <QList>
#include <QString>
#include <QWidget>

class ColourSwatch;
class CommonDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The options window: seven display colours, the fallback screen saver and the default picture.
//
// Life: Form_Load fills the controls from the settings store; the user edits, where the pickers
// go through the dialog layer; OK (Command1) stores all eleven values and closes the window,
// Cancel (Command3) closes it without storing anything. Nothing is stored before OK, so the
// window's close button and a killed process also leave the store as it was.
//
// Keys as in every dialog of the desktop: Escape presses Cancel, Enter presses OK wherever the
// focus is (a line being edited too), and Space presses the button that has the focus.
class VelorinOption : public QWidget
{
    Q_OBJECT
public:
    // Neither the store nor the dialog layer is owned; both must outlive the window.
    VelorinOption(SettingsStore &settings, CommonDialog &dialogs, QWidget *parent = nullptr);
    ~VelorinOption() override;

    // One value as OK stores it.
    using StoredValue = SettingsStore::Value;

    void Form_Load();
    void Command1_Click();
    void Command3_Click();
    void Command2_Click();
    void Command5_Click();
    void TextcolorTime_Click();
    void TextcolorTotalTime_Click();
    void TextcolorTitle_Click();
    void TextcolorArtist_Click();
    void TextcolorCDTitle_Click();
    void TextcolorNextSong_Click();
    void TextcolorBackground_Click();

    // The eleven values OK would store now, in the order it stores them: the fallback saver's name
    // and path, the default picture's name and path, then the colours Time, TotalTime, Title,
    // Artist, CDTitle, NextSong and Background as decimal text.
    QList<StoredValue> valuesToStore() const;

    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QLabel *Label4;
    QLabel *Label5;
    QLabel *Label6;
    QLabel *Label7;
    ColourSwatch *ShowColorTime;
    ColourSwatch *ShowColorTotalTime;
    ColourSwatch *ShowColorTitle;
    ColourSwatch *ShowColorArtist;
    ColourSwatch *ShowColorCDTitle;
    ColourSwatch *ShowColorNextSong;
    ColourSwatch *ShowColorBackground;
    QPushButton *TextcolorTime;
    QPushButton *TextcolorTotalTime;
    QPushButton *TextcolorTitle;
    QPushButton *TextcolorArtist;
    QPushButton *TextcolorCDTitle;
    QPushButton *TextcolorNextSong;
    QPushButton *TextcolorBackground;
    QPushButton *Command1;
    QPushButton *Command3;
    QGroupBox *Frame1;
    QLineEdit *Scrdefault;
    QPushButton *Command2;
    QGroupBox *Frame2;
    QLineEdit *Pictdefault;
    QPushButton *Command5;
    CommonDialog *CommonDialog1;

    QString saverPath;
    QString picturePath;
    // Where the saver picker opens while no saver is chosen: the installed hand-over adapters
    // (share/velorin/savers), or empty when the program runs from elsewhere.
    QString saverFolder;

    static QString installedSaverFolder();

protected:
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void pickColour(ColourSwatch *swatch);
    void showFullPaths();
    // Places every control for the current font and returns the client size that shows them.
    QSize arrangeControls();
    void placeControls();

    SettingsStore *m_settings;
};
