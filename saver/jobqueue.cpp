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
    const auto message = PlayerMessages::parse(job.message);
    if (!message)
        return Kind::Other;
    switch (message->kind) {
    case PlayerMessages::Message::Kind::Time:
        return Kind::Time;
    case PlayerMessages::Message::Kind::Playing:
        return Kind::Playing;
    case PlayerMessages::Message::Kind::Echo:
        return Kind::Echo;
    default:
        return Kind::Other;
    }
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
                        [kind](const Entry &waiting) { return waiting.kind == kind; }))
            return false;
        break;
    case Kind::Other:
        break;
    }
    m_bytes += weight(job);
    m_jobs.push_back({ std::move(job), kind });

    // Room is made from the oldest; the newest job itself always stays, however large.
    auto it = m_jobs.begin();
    while ((m_jobs.size() > m_limits.maxJobs || m_bytes > m_limits.maxBytes)
           && it != m_jobs.end() - 1) {
        if (it->kind == Kind::Echo || it->kind == Kind::Tick) {
            ++it;
            continue;
        }
        m_bytes -= weight(it->job);
        it = m_jobs.erase(it);
    }
    return kind == Kind::Playing;
}

JobQueue::Job JobQueue::pop()
{
    Job job = std::move(m_jobs.front().job);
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
        if (it->kind == kind) {
            m_bytes -= weight(it->job);
            it = m_jobs.erase(it);
        } else {
            ++it;
        }
    }
}
