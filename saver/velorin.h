// SPDX-License-Identifier: MIT
#pragma once

#include "contentdrift.h"
#include "cursorcounter.h"
#include "layout.h"
#include "messagerunner.h"
#include "playerlink.h"
#include "playermessages.h"
#include "saverdisplay.h"
#include "screencovers.h"

#include <QTimer>
#include <QWidget>

#include <array>

class DeviceLink;
class PictureField;
class PictureLoader;
class ProcessLauncher;
class QWindow;
class SettingsStore;
class TextField;

// The saver window: a full-screen display of what the player is playing, its input rules, and
// the wiring of the parts beside it: the link with the player (PlayerLink), the runner of the
// player's messages (MessageRunner) and the design (SaverDesign).
//
// Life of a run: Form_Load has the link attach the devices and ask the player for its
// notifications; showing the window activates it (Form_Activate lays the design out for the
// screen and applies the stored colours); then device events, watchdog ticks and the user's
// input; whatever ends the run goes through Form_Unload, which has the link withdraw the
// requests and detach the devices.
//
// Device events and watchdog ticks go through the runner, one at a time and in order; while a
// message's handling waits (for a picture, before a retry) the user's input is handled as usual.
// The runner changes the display through SaverDisplay alone.
class Velorin : public QWidget, private SaverDisplay
{
    Q_OBJECT
public:
    // The platform layers the window talks through; none is owned, all must outlive the window.
    struct Platform
    {
        SettingsStore *settings = nullptr;
        DeviceLink *link = nullptr; // the window's Slinkx
        ProcessLauncher *launcher = nullptr;
        PictureLoader *pictures = nullptr;
    };

    explicit Velorin(const Platform &platform, QWidget *parent = nullptr);
    ~Velorin() override;

    void Form_Load();
    void Form_Activate();
    void Form_Unload();
    // The link part of the unload alone: withdraws the notification requests and detaches both
    // devices, once. For a process that must end without its window system (the display lost).
    void closeLink();
    // The watchdog's tick: it waits behind the messages, and the runner then runs the link's tick.
    void tmrNotify_Timer();
    void Slinkx_SlinkeDeviceEvent(const QString &Device, const QString &Message);
    void Form_KeyDown(int KeyCode, int Shift);
    void Form_Click();
    void Form_MouseMove(int Button, int Shift, float X, float Y);

    // The pause before a refused send is tried again; 10 seconds unless a test shortens it.
    void setRetryInterval(int milliseconds) { m_runner.setRetryInterval(milliseconds); }

    // How long a fallback that keeps running must run to have taken over; 3 seconds unless a
    // test shortens it.
    void setHandOverWait(int milliseconds) { m_link.setHandOverWait(milliseconds); }

    // Shows the display full screen on the primary screen, above other windows, and covers every
    // other screen.
    void showSaver();

    // Runs the saver inside a window that a screen-saver host owns, instead of its own: the host
    // has the keyboard and the mouse (no remote keys, no cursor hiding), ends the run with a
    // signal, and starts one copy per monitor. Call before Form_Load.
    //
    // A copy that finds the player's receiving device held by another copy is a second copy: it
    // has no link and shows the background colour alone. It tries the devices again each second
    // for 10 seconds (deviceRetry), since the other copy may be on its way out (a saver started
    // by an idle launcher that ends it when the desktop's own screen saver starts this one); a
    // copy that gets them runs as a first copy from then on. Otherwise it stays as it is until
    // its host ends it.
    void setEmbedded();
    bool isEmbedded() const { return m_isEmbedded; }
    bool isSecondCopy() const { return m_isSecondCopy; }
    // A second copy's next try at the devices, every second while tries are left.
    QTimer deviceRetry;

    // Shows the display inside host (a foreign window, which must outlive this one), at size:
    // the host window's size as the X server has it, since Qt knows none for a foreign window.
    void showEmbedded(QWindow *host, QSize size);
    // Follows the host window to a new size: the design is laid out for it afresh.
    void setDisplaySize(QSize size);

    // The covers of the other screens.
    const ScreenCovers &covers() const { return m_covers; }
    // The content's slow walk against burn-in; its interval is the tests' to shorten.
    ContentDrift &drift() { return m_drift; }

    TextField *Title;
    TextField *Album;
    TextField *Artist;
    TextField *Time;
    TextField *TotalTime;
    TextField *NextUp;
    PictureField *CDImage;
    // The watchdog: every 10 seconds, tmrNotify_Timer.
    QTimer tmrNotify;

    // The link's names: the devices it sends and receives on, and whether the player answered
    // the last echo request.
    const QString &sendname() const { return m_link.sendname(); }
    const QString &recname() const { return m_link.recname(); }
    bool echoSeen() const { return m_link.echoSeen(); }
    const PlayerLink &link() const { return m_link; }

    // What the display tells of the player, drawn inside the design (nothing moves, no field is
    // added; the stored colours stay as they are):
    //   Waiting  no item yet: the title field says so, dimmed; the other fields are empty
    //   Playing  the fields as the messages leave them
    //   Paused   the elapsed time blinks, shown for half of each second
    //   Stopped  the item stays, the elapsed time shows 0:00, every field is dimmed
    //   Gone     a watchdog tick found no reply, no fallback took over, and the player has said
    //            nothing since: the fields stay as they were shown, dimmed, and nothing blinks
    // The player tells playing, paused or stopped (a player that never does stays Playing). Gone
    // is the link's (echo replies alone decide it), but any other message from the player ends
    // the look at once: a player that plays again after a long stop may answer the echo only at
    // the next tick, and a bright ticking time under a dimmed look would tell two stories.
    enum class Look { Waiting, Playing, Paused, Stopped, Gone };
    Look look() const;
    PlayerMessages::PlaybackState playbackState() const { return m_playbackState; }

    // The blink of the elapsed time while paused: each tick shows it or hides it.
    QTimer tmrBlink;
    void tmrBlink_Timer();

    int cursorCount() const { return m_cursor.count(); }
    // Whether a message's handling is waiting (for a picture or before a retry).
    bool isWaiting() const { return m_runner.isWaiting(); }

Q_SIGNALS:
    // The run has ended: the window is unloaded and the process should exit.
    void ended();
    // The window has painted for the first time.
    void firstFramePainted();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void endSaver();
    void becomeSecondCopy();
    void retryDevices();
    TextField *field(PlayerMessages::Field field) const;
    // SaverDisplay, for the runner.
    void setText(PlayerMessages::Field field, const QString &text) override;
    void setPlaybackState(PlayerMessages::PlaybackState state) override;
    void heardFromPlayer() override;
    void setPicture(const QImage &picture) override;
    QSize pictureSize() const override;
    // Draws the fields for look(): dimming, the blink, the stopped time, the waiting line.
    void showLook();
    void placeFields();
    // Scales the design to the window's size and places the fields there.
    void layOut();
    float twipsX(qreal pixels) const;
    float twipsY(qreal pixels) const;

    Platform m_platform;
    PlayerLink m_link;
    MessageRunner m_runner;
    CursorCounter m_cursor;
    ScreenCovers m_covers;
    ContentDrift m_drift;
    std::array<TextField *, 6> m_fields; // in the order the colours are applied
    std::array<Layout::Geometry, 6> m_fieldGeometry;
    Layout::Geometry m_pictureGeometry;
    bool m_activated = false;
    bool m_painted = false;
    bool m_unloaded = false;
    bool m_isEmbedded = false;
    bool m_isSecondCopy = false;
    int m_deviceTriesLeft = 0;
    float m_lastX = 0;
    float m_lastY = 0;
    PlayerMessages::PlaybackState m_playbackState = PlayerMessages::PlaybackState::Playing;
    Look m_shownLook = Look::Playing;
    // A tick found no reply, and no message other than an echo reply has come since.
    bool m_isSilent = false;
    // The player has named its first item.
    bool m_hasItem = false;
    // The elapsed time as the player last set it; stopped, 0:00 is shown in its place.
    QString m_elapsed;
};
