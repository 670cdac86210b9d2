// SPDX-License-Identifier: MIT
#pragma once

#include "jobqueue.h"
#include "playermessages.h"

#include <QObject>
#include <QSet>
#include <QTimer>

#include <array>
#include <chrono>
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
// An item changes whole: the texts of a new item wait for its picture and show with it, so that
// the previous item's picture never stands beside them. The wait lasts at most 250 ms from the
// message's arrival; then the texts show with no picture, the message's handling goes on, and
// the picture follows when it is ready (unless a newer item came). An item whose texts are those
// shown (a player sending its item again with a late cover) changes the picture alone: the
// elapsed time and the next item's line stay.
//
// The picture chain: a named picture, else the stored default picture, else none. A picture
// that can't be shown never ends the handling of its message; it is named on standard error
// with the loader's reason, once for each path in a run.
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
    enum class Wait { None, Picture, Retry };
    // The picture being loaded: the one the item names, or the stored default in its place.
    enum class Load { None, Named, Default };

    void push(JobQueue::Job job);
    void runJobs();
    void runEffects();
    bool runEffect(const PlayerMessages::Effect &effect);
    // A new item's message is about to run: its texts are held for its picture, or, when they
    // are those shown, only its picture effects are kept.
    void beginItem(std::chrono::steady_clock::time_point arrival);
    void applyText(const PlayerMessages::Effect &effect);
    // The message waits for the picture being loaded, until the picture wait runs out.
    void waitForPicture();
    void pictureWaitOver();
    // Sets the picture and shows the texts held for it, all before the next paint.
    void showPicture(const QImage &picture);
    void startPicture(const QString &path, Load which);
    void showDefaultPicture();
    void pictureFailed(Load which);
    void pictureFinished(bool ok, const QImage &image);
    // The wait is over and the message's remaining effects run, then the jobs behind it.
    void resume();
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
    QTimer m_pictureLimit;
    std::chrono::steady_clock::time_point m_itemArrival;
    Load m_load = Load::None;
    // The picture being loaded, and every one that failed in this run (each is named once).
    QString m_picturePath;
    QSet<QString> m_failedPictures;
    // A new item's texts, held until its picture shows or the picture wait runs out.
    bool m_isHolding = false;
    std::vector<PlayerMessages::Effect> m_heldTexts;
    // The texts shown in each field, as the runner set them, once an item has shown.
    std::array<QString, 6> m_shownTexts;
    bool m_hasShownItem = false;
    // The item's total time in seconds, or -1 while unknown.
    qint64 m_totalSeconds = -1;
};
