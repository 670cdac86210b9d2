// SPDX-License-Identifier: MIT
#pragma once

#include "jobqueue.h"
#include "playermessages.h"

#include <QObject>
#include <QTimer>

#include <vector>

class PictureLoader;
class PlayerLink;
class SaverDisplay;
class SettingsStore;

// Runs what arrives for the saver window, one job at a time and in order: each message from the
// player becomes its effects (PlayerMessages::effectsOf) and they are carried out on the display;
// each watchdog tick runs the link's tick.
//
// Handling a message may wait: for a picture to decode, or 10 seconds before sending again to a
// player that refused with permission denied. While it waits, later jobs queue behind it
// (JobQueue bounds them and drops superseded ones); a newer item even cuts short an earlier one
// still waiting for its picture. The window's input is not held up.
//
// The picture chain: a named picture, else the stored default picture, else none. A picture
// that can't be shown never ends the handling of its message; it is named once on standard
// error with the loader's reason.
//
// The picture loader hears from here alone that a picture is near: in an item's last seconds,
// and after a remote key that changes the item (sendCommand).
class MessageRunner : public QObject
{
    Q_OBJECT
public:
    // What the jobs act on. None owned; all must outlive the runner. pictures may be null (no
    // picture is ever shown then).
    struct Targets
    {
        PlayerLink *link = nullptr;
        PictureLoader *pictures = nullptr;
        SettingsStore *settings = nullptr;
        SaverDisplay *display = nullptr;
    };

    explicit MessageRunner(const Targets &targets, QObject *parent = nullptr);

    // A device event, read once here and handled in its turn.
    void pushMessage(const QString &device, const QString &message);
    // The watchdog's tick: the link's tick, in its turn behind the messages waiting.
    void pushTick();
    // Whether a tick that finds the player gone may hand over to the fallback saver; true until
    // set otherwise (inside a host, which decides what to show instead).
    void setMayHandOver(bool mayHandOver) { m_mayHandOver = mayHandOver; }
    // Sends the command of a remote key at once, ahead of anything waiting. One that changes the
    // item (play, next, previous) tells the picture loader that a picture is near.
    void sendCommand(PlayerMessages::Request::Kind command);
    // Drops everything waiting, stops a decode or a pause under way and tells the picture loader
    // that the run is over; nothing runs afterwards.
    void stop();

    // Whether a message's handling is waiting (for a picture or before a retry).
    bool isWaiting() const { return m_wait != Wait::None; }
    // The pause before a refused send is tried again; 10 seconds unless a test shortens it.
    void setRetryInterval(int milliseconds) { m_retry.setInterval(milliseconds); }

private:
    enum class Wait { None, Picture, DefaultPicture, Retry };

    void push(JobQueue::Job job);
    void runJobs();
    void runEffects();
    bool runEffect(const PlayerMessages::Effect &effect);
    void startPicture(const QString &path, bool isDefault);
    void showDefaultPicture();
    void pictureFailed(bool wasDefault);
    void pictureFinished(bool ok, const QImage &image);
    // Follows the item's total and elapsed times; in an item's last seconds the picture loader
    // is told that the next item's picture is near.
    void noteTime(PlayerMessages::Field field, const QString &text);

    Targets m_targets;
    bool m_mayHandOver = true;
    JobQueue m_queue;
    std::vector<PlayerMessages::Effect> m_effects;
    std::size_t m_nextEffect = 0;
    Wait m_wait = Wait::None;
    // A job started from inside another's handling must not overtake it.
    bool m_isRunning = false;
    bool m_isStopped = false;
    QTimer m_retry;
    // The picture being loaded, and the last named and default ones that failed.
    QString m_picturePath;
    QString m_failedPicture;
    QString m_failedDefault;
    // The item's total time in seconds, or -1 while unknown.
    qint64 m_totalSeconds = -1;
};
