// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <sys/types.h>

// Starts a program that is to run on by itself (the fallback screen saver), and watches it for a
// while so that the caller learns whether it took over: a start that failed, and an exit while
// watched, come back. An interface so that tests can decide what the program does.
//
// One program is watched at a time: starting another, or release(), ends the watch of the last.
class ProcessLauncher : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts program directly (never through a shell) with the arguments, in a session of its own,
    // and watches it. Returns false when it could not be started (missing, not executable), with
    // the reason in errorString(); otherwise exited() follows if it ends before release().
    virtual bool startDetached(const QString &program, const QStringList &arguments) = 0;
    // Stops watching: no exited() follows, and the program runs on, also after this process ends.
    virtual void release() { }
    // Why the last start failed, in a few words fit for one line of a message.
    virtual QString errorString() const { return {}; }

Q_SIGNALS:
    // The program watched has ended: with exitCode when signalNumber is 0, else by that signal.
    void exited(int exitCode, int signalNumber);
};

// The real launcher. The program gets its own session (no hangup reaches it when ours ends), the
// default action for every signal, an empty signal mask, and no descriptor of ours beyond the
// standard three: an inherited lock file or device socket would outlive the saver in it. Nothing
// here ever ends the program, also when the launcher goes away.
class DetachedProcessLauncher : public ProcessLauncher
{
    Q_OBJECT
public:
    explicit DetachedProcessLauncher(QObject *parent = nullptr);

    bool startDetached(const QString &program, const QStringList &arguments) override;
    void release() override;
    QString errorString() const override { return m_errorString; }

private:
    void poll();

    QString m_errorString;
    // The program watched, or 0. Its exit is polled: its status is ours to collect, and Qt's own
    // child watching only collects the children it started itself.
    pid_t m_pid = 0;
    QTimer m_poll;
};
