// SPDX-License-Identifier: MIT
#include "musicreader.h"

#include "mprislog.h"
#include "musichelper.h"

#include <QFile>

#include <algorithm>

MusicReader::MusicReader(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{ }

MusicReader::~MusicReader()
{
    for (MusicHelper *helper : m_helpers)
        delete helper; // kills and reaps it
}

void MusicReader::warmUp()
{
    prune();
    const bool hasReady = std::any_of(m_helpers.begin(), m_helpers.end(),
                                      [](const MusicHelper *helper) { return helper->isReady(); });
    if (!hasReady && int(m_helpers.size()) < m_options.maxRunning)
        startHelper();
}

quint64 MusicReader::read(const QString &artPath, const QString &trackPath)
{
    const quint64 request = ++m_requests;
    m_waiting.push_back({ request, artPath, trackPath });
    while (int(m_waiting.size()) > m_options.maxWaiting) {
        const quint64 dropped = m_waiting.front().request;
        m_waiting.pop_front();
        QMetaObject::invokeMethod(
            this, [this, dropped] { Q_EMIT done(dropped, QByteArray()); }, Qt::QueuedConnection);
    }
    // From the event loop, so that done() never comes from inside this call.
    QMetaObject::invokeMethod(this, &MusicReader::schedule, Qt::QueuedConnection);
    return request;
}

// A helper that has served its run, or ended by itself while it waited, goes.
void MusicReader::prune()
{
    const auto isGone = [](MusicHelper *helper) {
        if (helper->isBusy() || helper->isReady())
            return false;
        helper->end();
        return true;
    };
    m_helpers.erase(std::remove_if(m_helpers.begin(), m_helpers.end(), isGone), m_helpers.end());
}

int MusicReader::running() const
{
    return int(m_jobs.size());
}

// Hands waiting requests to ready helpers, starting helpers for free slots.
void MusicReader::schedule()
{
    prune();
    while (!m_waiting.empty() && running() < m_options.maxRunning) {
        auto ready = std::find_if(m_helpers.begin(), m_helpers.end(),
                                  [](const MusicHelper *helper) { return helper->isReady(); });
        MusicHelper *helper = ready != m_helpers.end() ? *ready : startHelper();
        const Job job = m_waiting.front();
        m_waiting.pop_front();
        m_jobs.insert(helper, job);
        MusicWire::Request request;
        request.artPath = QFile::encodeName(job.artPath);
        request.trackPath = QFile::encodeName(job.trackPath);
        request.artMark = markOf(job.artPath);
        request.trackMark = markOf(job.trackPath);
        helper->ask(request);
    }
}

MusicHelper *MusicReader::startHelper()
{
    auto *helper = new MusicHelper(m_options.program, m_options.maxBytes,
                                   m_options.timeoutMilliseconds, this);
    m_helpers.push_back(helper);
    connect(helper, &MusicHelper::answered, this,
            [this, helper](const QByteArray &bytes, const QString &reason) {
                if (bytes.isEmpty())
                    qCDebug(lcMpris, "no cover: %s", qPrintable(reason));
                finish(helper, bytes, true);
            });
    connect(
        helper, &MusicHelper::failed, this, [this, helper](const MusicHelper::Failure &failure) {
            const Job job = m_jobs.value(helper);
            if (failure.file) {
                const QString &path
                    = *failure.file == MusicWire::File::Art ? job.artPath : job.trackPath;
                qCDebug(lcMpris, "%s: %s; not read again", qPrintable(path),
                        qPrintable(failure.reason));
                remember(path,
                         failure.stamp
                             ? MusicWire::Mark { MusicWire::Mark::Kind::SkipIfSame, *failure.stamp }
                             : MusicWire::Mark { MusicWire::Mark::Kind::Skip, {} });
            } else if (!failure.hasStarted && !m_isMissingSaid) {
                // A helper that can't start fails every file: said once.
                m_isMissingSaid = true;
                qCWarning(lcMpris, "%s: %s; no covers from music files",
                          qPrintable(m_options.program), qPrintable(failure.reason));
            }
            m_helpers.erase(std::remove(m_helpers.begin(), m_helpers.end(), helper),
                            m_helpers.end());
            helper->end();
            // No helper is started ahead of need after a failure: one that can't start would be
            // started again and again.
            finish(helper, QByteArray(), false);
        });
    return helper;
}

// The helper's request ended with bytes (empty: no cover); its slot is free again. warm: start
// a helper for the next track's lookup, unless one is ready.
void MusicReader::finish(MusicHelper *helper, const QByteArray &bytes, bool warm)
{
    const auto job = m_jobs.constFind(helper);
    if (job != m_jobs.constEnd()) {
        const quint64 request = job->request;
        m_jobs.erase(job);
        Q_EMIT done(request, bytes);
    }
    schedule();
    if (warm)
        warmUp();
}

MusicWire::Mark MusicReader::markOf(const QString &path) const
{
    return path.isEmpty() ? MusicWire::Mark() : m_harmful.value(path);
}

void MusicReader::remember(const QString &path, const MusicWire::Mark &mark)
{
    if (path.isEmpty())
        return;
    if (!m_harmful.contains(path))
        m_harmfulOrder.append(path);
    m_harmful.insert(path, mark);
    while (m_harmfulOrder.size() > m_options.maxRemembered)
        m_harmful.remove(m_harmfulOrder.takeFirst());
}
