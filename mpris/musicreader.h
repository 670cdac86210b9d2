// SPDX-License-Identifier: MIT
#pragma once

#include "musicwire.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <vector>

class MusicHelper;

// Covers read from local files by velorin-music helpers, never in the bridge's process: a hostile
// music file crashes, stalls or swells a helper, and costs its track the cover, nothing more.
//
// - At most Options::maxRunning files are read at once, each by a helper of its own; a request
//   beyond that waits for a slot. A warm helper serves a run of files, one after the other, then
//   retires; one is started ahead of need (warmUp()), so that a lookup costs a round trip.
// - A helper that hasn't answered after Options::timeoutMilliseconds is killed and its slot freed.
//   A helper that failed is never asked again.
// - A file that crashed or held a helper is remembered (path, size, modification time; the last
//   Options::maxRemembered of them) and not read again while it is the same file; one that held a
//   helper before it could even be looked at is not read again at all.
class MusicReader : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString program; // velorin-music, or a stand-in of a test's
        qint64 maxBytes = 10 * 1024 * 1024;
        int timeoutMilliseconds = 5000;
        int maxRunning = 2;
        int maxRemembered = 1000;
        // Requests waiting for a slot beyond this are answered with no cover, oldest first: only
        // the latest track's matters.
        int maxWaiting = 4;
    };

    explicit MusicReader(const Options &options, QObject *parent = nullptr);
    // Kills and reaps the helpers.
    ~MusicReader() override;

    // Starts a helper ahead of need, unless one is waiting already.
    void warmUp();

    // Looks for the cover of the track in trackPath, or in the picture file artPath (first; either
    // may be empty); read() follows with the number returned, always from the event loop.
    quint64 read(const QString &artPath, const QString &trackPath);

    // Whether path is remembered as harmful.
    bool isRemembered(const QString &path) const { return m_harmful.contains(path); }

Q_SIGNALS:
    // The request numbered request ended: bytes are the cover, empty when there is none.
    void done(quint64 request, const QByteArray &bytes);

private:
    struct Job
    {
        quint64 request = 0;
        QString artPath;
        QString trackPath;
    };

    void schedule();
    void prune();
    MusicHelper *startHelper();
    MusicWire::Mark markOf(const QString &path) const;
    void remember(const QString &path, const MusicWire::Mark &mark);
    void finish(MusicHelper *helper, const QByteArray &bytes, bool warm);
    int running() const;

    Options m_options;
    std::vector<MusicHelper *> m_helpers; // children; ready or busy
    QHash<MusicHelper *, Job> m_jobs; // the file each busy helper reads
    std::deque<Job> m_waiting;
    quint64 m_requests = 0;
    QHash<QString, MusicWire::Mark> m_harmful;
    QStringList m_harmfulOrder; // oldest first
    bool m_isMissingSaid = false;
};
