// SPDX-License-Identifier: MIT
#pragma once

#include "contentdrift.h"
#include "cursorcounter.h"
#include "jobqueue.h"
#include "layout.h"
#include "playermessages.h"
#include "screencovers.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <vector>

class DeviceLink;
class PictureField;
class PictureLoader;
class ProcessLauncher;
class QWindow;
class SettingsStore;
class TextField;

// The saver window: a full-screen display of what the player is playing, kept up to date from
// the player's messages, and the link with the player that brings them.
//
// Life of a run: Form_Load attaches the devices and asks the player for its notifications;
// showing the window activates it (Form_Activate lays the design out for the screen and applies
// the stored colours); then device events, watchdog ticks and the user's input; whatever ends the
// run goes through Form_Unload, which withdraws the requests and detaches the devices.
//
// Messages are handled one at a time, in order. Handling a message may wait (for a picture to
// decode, or 10 seconds before sending again to a player that refused with permission denied);
// while it waits, later device events and watchdog ticks queue behind it, and the user's input is
// handled as usual. What waits is bounded and superseded work is dropped (JobQueue): a newer
// item even cuts short an earlier one still waiting for its picture.
class Velorin : public QWidget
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
    void tmrNotify_Timer();
    void Slinkx_SlinkeDeviceEvent(const QString &Device, const QString &Message);
    void Form_KeyDown(int KeyCode, int Shift);
    void Form_Click();
    void Form_MouseMove(int Button, int Shift, float X, float Y);

    // The pause before a refused send is tried again; 10 seconds unless a test shortens it.
    void setRetryInterval(int milliseconds);

    // Shows the display full screen on the primary screen, above other windows, and covers every
    // other screen.
    void showSaver();

    // Runs the saver inside a window that a screen-saver host owns, instead of its own: the host
    // has the keyboard and the mouse (no remote keys, no cursor hiding), ends the run with a
    // signal, and starts one copy per monitor. Call before Form_Load.
    //
    // A copy that finds the player's receiving device held by another copy is a second copy: it
    // has no link, shows the background colour alone, and stays until its host ends it.
    void setEmbedded();
    bool isEmbedded() const { return m_isEmbedded; }
    bool isSecondCopy() const { return m_isSecondCopy; }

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
    QTimer tmrNotify;

    QString sendname;
    QString recname;
    bool echoSeen = false;

    int cursorCount() const { return m_cursor.count(); }
    // Whether a message's handling is waiting (for a picture or before a retry).
    bool isWaiting() const { return m_waiting; }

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
    void enqueue(JobQueue::Job job);
    void runJobs();
    void runEffects();
    bool runEffect(const PlayerMessages::Effect &effect);
    void startPicture(const QString &path, bool isDefault);
    void showDefaultPicture();
    void pictureFailed();
    void pictureFinished(bool ok, const QImage &image);
    // Asks the player for its item and time notifications; false when either was not delivered.
    bool sendNotifications();
    TextField *field(PlayerMessages::Field field) const;
    void placeFields();
    // Scales the design to the window's size and places the fields there.
    void layOut();
    float twipsX(qreal pixels) const;
    float twipsY(qreal pixels) const;

    Platform m_platform;
    CursorCounter m_cursor;
    ScreenCovers m_covers;
    ContentDrift m_drift;
    std::array<TextField *, 6> m_fields; // in the order the colours are applied
    std::array<Layout::Geometry, 6> m_fieldGeometry;
    Layout::Geometry m_pictureGeometry;
    bool m_activated = false;
    bool m_painted = false;
    bool m_unloaded = false;
    bool m_isLinkClosed = false;
    bool m_isEmbedded = false;
    bool m_isSecondCopy = false;
    float m_lastX = 0;
    float m_lastY = 0;

    JobQueue m_queue;
    std::vector<PlayerMessages::Effect> m_effects;
    std::size_t m_nextEffect = 0;
    bool m_running = false;
    bool m_waiting = false;
    bool m_isPictureWait = false; // the wait is for a picture (not before a retry)
    // The player may not have heard the notification requests: a watchdog tick went unanswered,
    // or the requests at load were not delivered. Its next echo answer asks again.
    bool m_needsNotify = false;
    bool m_isDefaultLoading = false;
    QTimer m_retry;
};
