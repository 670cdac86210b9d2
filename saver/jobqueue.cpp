// SPDX-License-Identifier: MIT
#include "jobqueue.h"

#include <algorithm>

JobQueue::Job JobQueue::Job::event(const QString &device, const QString &text)
{
    Job job;
    // Only the receive device's text is parsed; anything from another device keeps no message and
    // counts as Other.
    if (device == PlayerMessages::ReceiveDevice)
        job.message = PlayerMessages::parse(text);
    // Two bytes per UTF-16 character of both strings: a 6-character device and a 10-character text
    // weigh 32.
    job.bytes = (device.size() + text.size()) * 2;
    return job;
}

JobQueue::Kind JobQueue::kindOf(const Job &job)
{
    if (job.kind == Job::Kind::Tick)
        return Kind::Tick;
    if (!job.message)
        return Kind::Other;
    switch (job.message->kind) {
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
        // Earlier waiting jobs of the same kind go before this one is added, so at most one of
        // each waits.
        removeWhere(kind);
        break;
    case Kind::Echo:
    case Kind::Tick:
        // An Echo or Tick already waiting makes this one redundant; it is discarded and push()
        // returns false.
        if (std::any_of(m_jobs.begin(), m_jobs.end(),
                        [kind](const Job &waiting) { return kindOf(waiting) == kind; }))
            return false;
        break;
    case Kind::Other:
        break;
    }
    m_bytes += job.bytes;
    m_jobs.push_back(std::move(job));

    // Room is made from the oldest; the newest job itself always stays, however large.
    auto it = m_jobs.begin();
    // Trims from the front, skipping Echo and Tick jobs and never touching the last one, so the
    // queue may stay over its bounds when only those are left.
    while ((m_jobs.size() > m_limits.maxJobs || m_bytes > m_limits.maxBytes)
           && it != m_jobs.end() - 1) {
        const Kind waiting = kindOf(*it);
        if (waiting == Kind::Echo || waiting == Kind::Tick) {
            ++it;
            continue;
        }
        m_bytes -= it->bytes;
        it = m_jobs.erase(it);
    }
    return kind == Kind::Playing;
}

JobQueue::Job JobQueue::pop()
{
    Job job = std::move(m_jobs.front());
    m_jobs.pop_front();
    // Keeps m_bytes equal to the sum of the weights of the jobs still waiting.
    m_bytes -= job.bytes;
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
            m_bytes -= it->bytes;
            it = m_jobs.erase(it);
        } else {
            ++it;
        }
    }
}
