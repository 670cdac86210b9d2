// SPDX-License-Identifier: MIT
#include "jobqueue.h"

#include "playermessages.h"

#include <algorithm>

JobQueue::Kind JobQueue::kindOf(const Job &job)
{
    if (job.kind == Job::Kind::Tick)
        return Kind::Tick;
    if (job.device != PlayerMessages::ReceiveDevice)
        return Kind::Other;
    // The prefixes the handler tests, in its order: no message starts with two of them.
    if (job.message.startsWith(QLatin1String("time")))
        return Kind::Time;
    if (job.message.startsWith(QLatin1String("playing")))
        return Kind::Playing;
    if (job.message.startsWith(PlayerMessages::EchoRequest))
        return Kind::Echo;
    return Kind::Other;
}

bool JobQueue::push(Job job)
{
    const Kind kind = kindOf(job);
    switch (kind) {
    case Kind::Playing:
    case Kind::Time:
        removeWhere(kind);
        break;
    case Kind::Echo:
    case Kind::Tick:
        if (std::any_of(m_jobs.begin(), m_jobs.end(),
                        [kind](const Job &waiting) { return kindOf(waiting) == kind; }))
            return false;
        break;
    case Kind::Other:
        break;
    }
    m_bytes += weight(job);
    m_jobs.push_back(std::move(job));

    // Room is made from the oldest; the newest job itself always stays, however large.
    auto it = m_jobs.begin();
    while ((m_jobs.size() > m_limits.maxJobs || m_bytes > m_limits.maxBytes)
           && it != m_jobs.end() - 1) {
        const Kind oldKind = kindOf(*it);
        if (oldKind == Kind::Echo || oldKind == Kind::Tick) {
            ++it;
            continue;
        }
        m_bytes -= weight(*it);
        it = m_jobs.erase(it);
    }
    return kind == Kind::Playing;
}

JobQueue::Job JobQueue::pop()
{
    Job job = std::move(m_jobs.front());
    m_jobs.pop_front();
    m_bytes -= weight(job);
    return job;
}

void JobQueue::clear()
{
    m_jobs.clear();
    m_bytes = 0;
}

void JobQueue::removeWhere(Kind kind)
{
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if (kindOf(*it) == kind) {
            m_bytes -= weight(*it);
            it = m_jobs.erase(it);
        } else {
            ++it;
        }
    }
}
