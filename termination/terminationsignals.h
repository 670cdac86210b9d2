// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT, SIGHUP and SIGUSR1 into a Qt signal on the main thread, so that a program
// ended by its host (an idle launcher, a screen locker resetting, a session ending, Ctrl+C) still
// ends as on any other exit: the peer hears that it is gone, the device files are removed. A
// signal handler can do none of that itself. One instance per process.
//
// Once that is done, a program can end by the same signal with endBy(signalNumber()), so that
// whoever waits for it (a host, a shell, a service manager) sees how it ended.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // False when the signals could not be caught (no pipe could be made); they then end the
    // process as they would without this.
    bool isActive() const { return m_notifier != nullptr; }

    // The first signal that arrived, or 0 while none has.
    int signalNumber() const { return m_signal; }

    // Ends the process by signal with its default action; returns only for 0. Call it once the
    // clean-up is done and the instance is gone.
    static void endBy(int signal);

Q_SIGNALS:
    void received();

private:
    QSocketNotifier *m_notifier = nullptr;
    int m_signal = 0;
};
