// SPDX-License-Identifier: MIT
#pragma once

#include "jobqueue.h"
#include "playermessages.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <vector>

class PictureField;
class PictureLoader;
class PlayerLink;
class SettingsStore;

// Runs what arrives for the saver window, one job at a time and in order: each message from the
// player becomes its effects (PlayerMessages::handle) and they are carried out; each watchdog
// tick runs the tick.
//
// Handling a message may wait: for a picture to decode, or 10 seconds before sending again to a
// player that refused with permission denied. While it waits, later jobs queue behind it
// (JobQueue bounds them and drops superseded ones); a newer item even cuts short an earlier one
// still waiting for its picture. The window's input is not held up.
//
// The picture chain: a named picture, else the stored default picture, else none. A picture
// that can't be shown never ends the handling of its message; it is named once on standard
// error with the loader's reason.
class MessageRunner : public QObject
{
    Q_OBJECT
public:
    // What the effects act on. None owned; all must outlive the runner. pictures may be null (no
    // picture is ever shown then).
    struct Targets
    {
        PlayerLink *link = nullptr;
        PictureLoader *pictures = nullptr;
        SettingsStore *settings = nullptr;
        PictureField *picture = nullptr;
        std::function<void(PlayerMessages::Field, const QString &)> setText;
        std::function<void(PlayerMessages::PlaybackState)> setPlaybackState;
        std::function<void()> tick; // the watchdog's tick, in its turn
    };

    explicit MessageRunner(Targets targets, QObject *parent = nullptr);

    // The picture field, where the window makes it after the runner.
    void setPictureField(PictureField *picture) { m_targets.picture = picture; }

    void pushMessage(const QString &device, const QString &message);
    void pushTick();
    // Drops everything waiting, stops a decode or a pause under way; nothing runs afterwards.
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
