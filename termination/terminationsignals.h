// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the main thread, so that a program ended by
// its host (an idle launcher, a session ending, Ctrl+C) still ends as on any other exit: the peer
// hears that it is gone, the device files are removed. A signal handler can do none of that
// itself. One instance per process.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // False when the signals could not be caught (no pipe could be made); they then end the
    // process as they would without this.
    bool isActive() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void received();

private:
    QSocketNotifier *m_notifier = nullptr;
};
