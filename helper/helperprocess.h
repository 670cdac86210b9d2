// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// A helper program for risky work (decoding a picture, reading a music file's tags), run in a
// process of its own so that a crash or a hang there costs the helper, never the program. The
// helper inherits the standard three descriptors and those named to it, no other (every
// descriptor of ours is close-on-exec); it dies with the thread that started it (a parent-death
// signal), and is never left running once that program has gone. Its limits (CPU time, address
// space) are the helper program's own: it sets them on itself before it reads anything.
//
// Every helper started and not yet reaped is in a process-wide table, so that endAll() can kill
// and reap them all from an exit path where no event loop runs again.
//
// Otherwise it is a QProcess: its pipes, its state and its signals are Qt's.
class HelperProcess : public QProcess
{
    Q_OBJECT
public:
    explicit HelperProcess(QObject *parent = nullptr);
    // Kills the process if it still runs and reaps it: this waits for the process to die. No
    // signal of the object's goes out meanwhile.
    ~HelperProcess() override;

    // Starts program directly (never through a shell) with arguments. The descriptors in
    // inherited stay open across the exec, in this helper alone. A failure to start is reported
    // as QProcess reports it (errorOccurred() with FailedToStart).
    void launch(const QString &program, const QStringList &arguments, const QList<int> &inherited);

    // Kills and reaps every helper of the process that is still in the table, at once: for the
    // program's exit paths (an exit() from deep inside the window system, a fatal signal), where
    // no event loop runs again and no destructor may. Async-signal-safe; nothing else may run in
    // the helpers' objects meanwhile or after it.
    static void endAll() noexcept;

private:
    void releaseSlot();

    int m_slot = -1; // in the table that endAll() reads
};
