// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QTimer>

class QProcess;

// The file a player plays, asked of the player's own command-line tool where its MPRIS metadata
// names none: cmus sends no xesam:url, and `cmus-remote -Q` prints "file <path>" among its lines.
// The tool runs without waiting for it, within a time limit; one that is missing is said once.
class PlayerFile : public QObject
{
    Q_OBJECT
public:
    explicit PlayerFile(const QString &program, int timeoutMilliseconds = 1000,
                        QObject *parent = nullptr);
    ~PlayerFile() override;

    // Runs the tool; answered() follows. An earlier question still running is dropped.
    void ask();

Q_SIGNALS:
    // The file's absolute path, or empty when the tool did not say one in time.
    void answered(const QString &path);

private:
    void finish();
    void drop();

    QString m_program;
    QProcess *m_process = nullptr;
    QTimer m_deadline;
    bool m_isMissingSaid = false;
};
