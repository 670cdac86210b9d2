// SPDX-License-Identifier: MIT
#pragma once

#include "playermessages.h"

#include <QString>

#include <chrono>
#include <deque>
#include <optional>

// What waits to be handled by the saver window, in arrival order, and the policy that keeps it
// small under a flood. Plain values, no window: the runner pops one job at a time and handles it.
//
// A device event is read once, as it becomes a job (Job::event): the policy and the runner both
// work from the message it holds. A text that merely begins like a kind of message but does not
// parse is no message of that kind (a malformed "playing..." supersedes nothing), and waits like
// any other.
//
// The policy, on each push:
// - an item-now-playing message replaces every earlier one still waiting: the newer item sets
//   everything they would set. push() also says so, so that the runner can abandon an earlier
//   one it is in the middle of (waiting for its picture);
// - an elapsed-time message replaces every earlier one still waiting: only the newest time
//   matters;
// - an echo reply waiting already makes a second one redundant, and at most one watchdog tick
//   waits; neither of them is ever dropped for room, since losing one would hand the screen over
//   to the fallback while the player is still there;
// - past the bounds (count and size), the oldest other waiting messages are dropped.
// Every other message keeps its place and its order.
class JobQueue
{
public:
    struct Job
    {
        enum class Kind { Message, Tick };
        Kind kind = Kind::Message;
        // The player's message; nothing for a tick, and for a text that came on another device
        // or is no well-formed message (it waits all the same, and does nothing).
        std::optional<PlayerMessages::Message> message;
        // Its weight against the size bound: the device event's texts as they were stored.
        qsizetype bytes = 0;
        // When it came; the policy ignores it.
        std::chrono::steady_clock::time_point arrival {};

        static Job tick() { return { Kind::Tick, std::nullopt, 0, {} }; }
        // Reads a device event, the only time it is parsed.
        static Job event(const QString &device, const QString &text);
    };

    struct Limits
    {
        std::size_t maxJobs = 64;
        qsizetype maxBytes = 1024 * 1024; // of message text, counted as stored (two per character)
    };

    JobQueue() = default;
    explicit JobQueue(Limits limits)
        : m_limits(limits)
    { }

    // Adds a job at the end. True when it is an item-now-playing message: it supersedes any
    // such message already under way.
    bool push(Job job);
    // The oldest job; the queue must not be empty.
    Job pop();
    bool isEmpty() const { return m_jobs.empty(); }
    std::size_t size() const { return m_jobs.size(); }
    qsizetype bytes() const { return m_bytes; }
    void clear();

    // The kinds the policy tells apart; anything that holds no message, or one that no rule
    // names, is Other.
    enum class Kind { Playing, Time, Echo, Tick, Other };
    static Kind kindOf(const Job &job);

private:
    void removeWhere(Kind kind);

    Limits m_limits;
    std::deque<Job> m_jobs;
    qsizetype m_bytes = 0;
};
