// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

#include <functional>

// The session's idle time, as one platform tells it: whether the user has left the keyboard and
// pointer alone for a given time, and whether something asked the desktop to stay awake.
//
// Platform inhibitors that the idle time itself honours (a video player resetting the X screen
// saver, a Wayland idle inhibitor, Mutter's) simply keep idleChanged(true) from coming; those that
// can only be asked about are asked by askInhibited() just before the saver starts.
class IdleMonitor : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts watching for afterMilliseconds of idle time. Empty on success, else one line saying
    // why the platform can't be watched. Signals follow only after a successful start.
    virtual QString start(int afterMilliseconds) = 0;

    virtual bool isIdle() const = 0;

    // Calls answer exactly once, later (never from inside this call), with whether the desktop
    // says that idle is inhibited now. A desktop that can't say counts as not inhibited.
    virtual void askInhibited(std::function<void(bool)> answer) = 0;

    // A short name for messages: "X11", "Wayland (ext-idle-notify-v1)", ...
    virtual QString name() const = 0;

Q_SIGNALS:
    // The user went idle for the time given to start(), or came back.
    void idleChanged(bool isIdle);
    // The platform can't be watched any more (the display or the compositor went away).
    void failed(const QString &reason);
};
