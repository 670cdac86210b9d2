// SPDX-License-Identifier: MIT
#include "poolpolicy.h"

#include <algorithm>
#include <utility>

using Kind = PoolPolicy::Decision::Kind;

PoolPolicy::PoolPolicy(const Timings &timings, StateOf stateOf)
    : m_timings(timings)
    , m_stateOf(std::move(stateOf))
{
    m_spareAt = m_timings.firstSpare;
    keepNear(m_timings.firstSpare + m_timings.keepSpare);
}

PoolPolicy::Decisions PoolPolicy::decided()
{
    return std::exchange(m_decisions, {});
}

PoolPolicy::Decisions PoolPolicy::take(Time now)
{
    // A spare started meanwhile would only compete with this load's helper. A helper that
    // answered its last picture goes now.
    m_spareAt.reset();
    endRetired();
    // No spare is left once stopped: none is lent then.
    if (m_spare && isReady(m_spare)) {
        m_load = Load::Lent;
        m_raceAt.reset();
        m_decisions.push_back({ Kind::Lend, std::exchange(m_spare, 0) });
        return decided();
    }
    if (m_load != Load::Stopped)
        m_load = Load::Waiting;
    // A spare that can serve no more (it died, or every buffer of it is still in use) is no use;
    // one still starting is waited for.
    if (m_spare && m_stateOf(m_spare) != HelperState::Starting)
        endHelper(std::exchange(m_spare, 0));
    if (!m_spare) {
        if (m_finishing.empty())
            startSpare();
        else if (!m_raceAt)
            m_raceAt = now + m_timings.waitForFinishing;
    }
    return decided();
}

PoolPolicy::Decisions PoolPolicy::giveBack(HelperId helper)
{
    const HelperState state = m_stateOf(helper);
    if (m_load == Load::Stopped || state == HelperState::Failed || state == HelperState::Decoding)
        endHelper(helper);
    else
        serveOn(helper);
    return decided();
}

// A helper that answered, or was never asked, becomes the spare unless it is spent or a ready
// spare is there already; whether it did.
bool PoolPolicy::serveOn(HelperId helper)
{
    if (m_stateOf(helper) == HelperState::Spent) {
        m_retired.push_back(helper);
        return false;
    }
    // The one that serves on is kept over a spare that is not ready yet; over a ready one, it
    // goes.
    if (m_spare && isReady(m_spare)) {
        endHelper(helper);
        return false;
    }
    if (m_spare)
        endHelper(std::exchange(m_spare, 0));
    m_spare = helper;
    return true;
}

PoolPolicy::Decisions PoolPolicy::supersede(HelperId helper, Time now, Time timeLeft)
{
    if (m_load == Load::Stopped || m_stateOf(helper) != HelperState::Decoding)
        return giveBack(helper);
    // Its answer reaches no one: the picture, and the buffer with it, goes at once. Superseded
    // again after it served again, it gets the time of the later load.
    m_finishing[helper] = now + std::max(timeLeft, Time(0));
    return decided();
}

PoolPolicy::Decisions PoolPolicy::end(HelperId helper)
{
    endHelper(helper);
    return decided();
}

PoolPolicy::Decisions PoolPolicy::loadEnded(Time now)
{
    m_raceAt.reset();
    if (m_load == Load::Stopped)
        return decided();
    m_load = Load::None;
    keepNear(now + m_timings.keepSpare);
    m_spareAt = now + m_timings.nextSpare;
    return decided();
}

PoolPolicy::Decisions PoolPolicy::expectSoon(Time now, Time within)
{
    if (m_load == Load::Stopped)
        return decided();
    keepNear(now + std::max(within, Time(0)) + m_timings.keepSpare);
    // While a load is in flight the spare comes after it: started now, it would compete with the
    // decode.
    if (m_load == Load::None && !m_spareAt)
        startSpare();
    return decided();
}

void PoolPolicy::stop()
{
    m_load = Load::Stopped;
    m_spare = 0;
    m_finishing.clear();
    m_retired.clear();
    m_spareAt.reset();
    m_nearUntil.reset();
    m_raceAt.reset();
}

PoolPolicy::Decisions PoolPolicy::ready(HelperId helper)
{
    if (helper == m_spare)
        announceIfReady();
    return decided();
}

PoolPolicy::Decisions PoolPolicy::answered(HelperId helper)
{
    if (m_finishing.count(helper))
        finished(helper);
    return decided();
}

PoolPolicy::Decisions PoolPolicy::failed(HelperId helper)
{
    if (helper == m_spare) {
        // A spare that dies while it waits (or never starts) is dropped; the next load starts
        // another rather than this starting one after another here. A load that waits for it
        // learns why.
        endHelper(std::exchange(m_spare, 0));
        if (m_load == Load::Waiting)
            m_decisions.push_back({ Kind::AnnounceFailure, helper });
    } else if (m_finishing.count(helper)) {
        endFinishing(helper);
    }
    return decided();
}

// A helper that was finishing a picture no longer wanted has answered.
void PoolPolicy::finished(HelperId helper)
{
    m_finishing.erase(helper);
    const bool isNeeded = m_load == Load::Waiting || m_nearUntil.has_value();
    if (!isNeeded || m_stateOf(helper) == HelperState::Failed) {
        endHelper(helper);
        return;
    }
    // It serves the load that waits unless a ready spare is there first; one still starting
    // has lost the race.
    if (!serveOn(helper))
        return;
    if (m_load == Load::Waiting && !isReady(helper)) {
        // Every buffer of it still in use: the load gets one of its own.
        endHelper(std::exchange(m_spare, 0));
        startSpare();
        return;
    }
    announceIfReady();
}

// Overran its time, or failed: the load that waited for it alone starts its own now.
void PoolPolicy::endFinishing(HelperId helper)
{
    m_finishing.erase(helper);
    endHelper(helper);
    if (m_load == Load::Waiting && !m_spare)
        startSpare();
}

void PoolPolicy::announceIfReady()
{
    if (m_load == Load::Waiting && m_spare && isReady(m_spare))
        m_decisions.push_back({ Kind::AnnounceReady, m_spare });
}

void PoolPolicy::startSpare()
{
    if (m_spare || m_load == Load::Stopped)
        return;
    m_spare = ++m_lastStarted;
    m_decisions.push_back({ Kind::Start, m_spare });
}

void PoolPolicy::endHelper(HelperId helper)
{
    m_decisions.push_back({ Kind::End, helper });
}

void PoolPolicy::keepNear(Time until)
{
    m_nearUntil = std::max(m_nearUntil.value_or(until), until);
}

void PoolPolicy::endRetired()
{
    for (const HelperId helper : std::exchange(m_retired, {}))
        endHelper(helper);
}

std::optional<PoolPolicy::Time> PoolPolicy::nextDeadline() const
{
    std::optional<Time> next;
    const auto consider = [&next](const std::optional<Time> &at) {
        if (at && (!next || *at < *next))
            next = at;
    };
    consider(m_spareAt);
    consider(m_nearUntil);
    consider(m_raceAt);
    for (const auto &[helper, at] : m_finishing)
        consider(at);
    return next;
}

PoolPolicy::Decisions PoolPolicy::advance(Time now)
{
    // One deadline at a time, the earliest first, as separate timers would fire; each may move
    // the others.
    while (const std::optional<Time> next = nextDeadline()) {
        if (*next > now)
            break;
        if (m_spareAt == next) {
            m_spareAt.reset();
            endRetired();
            if (!m_nearUntil)
                continue;
            if (m_spare)
                m_decisions.push_back({ Kind::Prepare, m_spare });
            else
                startSpare();
        } else if (m_nearUntil == next) {
            // Nothing is near: the spare's memory is worth more than its head start. A helper
            // finishing a picture no longer wanted goes once it has answered.
            m_nearUntil.reset();
            endRetired();
            if (m_spare)
                endHelper(std::exchange(m_spare, 0));
        } else if (m_raceAt == next) {
            m_raceAt.reset();
            startSpare();
        } else {
            const auto overrun
                = std::find_if(m_finishing.begin(), m_finishing.end(),
                               [&](const auto &entry) { return entry.second == next; });
            endFinishing(overrun->first);
        }
    }
    return decided();
}
