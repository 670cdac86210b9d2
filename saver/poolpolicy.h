// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// When the picture pool starts, lends, keeps and ends its helpers: a plain function of what
// happens to the pool (its calls, its helpers' signals, the clock), with no process, timer or
// window of its own. PicturePool carries its decisions out.
//
// It keeps one helper started ahead of need (the spare) while a load is likely soon and lends it
// to a load; a helper that answered comes back and is the spare again while it has a buffer free
// and pictures left, so a burst of items runs through one helper. A helper decoding a picture that
// is no longer wanted is left to finish (its answer is dropped) and then serves again, unless it
// overruns its time. A helper that failed, timed out or crashed is never reused; one that answered
// its last picture is ended when the next spare starts.
//
// A spare costs a process's memory (tens of MiB) for as long as it waits, so it is kept only while
// a change is near: after a load (a burst of items, a default picture may follow), after
// expectSoon() (the last seconds of an item, a key that changes it), each for keepSpare more;
// then it is ended and the next load starts its own helper.
//
// Each call returns the decisions it took, to be carried out in their order; an announcement
// (AnnounceReady, AnnounceFailure) comes last, so that the load it wakes may call again at once.
class PoolPolicy
{
public:
    using Time = std::chrono::milliseconds; // since the pool was made
    using HelperId = int; // 1, 2, ... in the order the helpers were started; 0 is none

    struct Timings
    {
        // From the pool's making to its first spare: the first item is on its way, but a helper
        // starting would compete with the window's first frame.
        Time firstSpare { 300 };
        // From the end of a load to the next spare, or to readying the one that answered (and
        // the end of a helper that answered its last picture): neither competes with the paint
        // that shows the picture.
        Time nextSpare { 50 };
        // How long a spare is kept once nothing near keeps it.
        Time keepSpare { 3000 };
        // How long a load waits for a helper that is finishing a picture no longer wanted before
        // it starts another too; whichever is ready first then takes it.
        Time waitForFinishing { 250 };
    };

    // What a helper is doing, as it says at the moment of asking.
    enum class HelperState {
        Starting, // not yet ready for its first request
        Ready, // can be asked now
        Held, // waits for a request, but every buffer of it holds a picture still in use
        Decoding, // asked, and its answer has not come yet
        Spent, // answered its last picture
        Failed, // failed or was ended: it will never answer
    };
    using StateOf = std::function<HelperState(HelperId)>;

    struct Decision
    {
        enum class Kind {
            Start, // a new helper, for the size the last load asked for
            Lend, // to the load that asked
            End, // kill it; nothing more of it is heard
            Prepare, // ready the spare's next buffer ahead of need
            AnnounceReady, // a helper can be lent: the load that waits may ask again
            AnnounceFailure, // the helper the load waited for failed before it was ready
        };
        Kind kind;
        HelperId helper = 0;
    };
    using Decisions = std::vector<Decision>;

    // stateOf says what a helper of the pool is doing now; the pool is made at time 0.
    PoolPolicy(const Timings &timings, StateOf stateOf);

    // A load asks for a helper: one is lent, or the load waits for an announcement.
    Decisions take(Time now);
    // The helper lent answered (or was never asked).
    Decisions giveBack(HelperId helper);
    // The helper lent is decoding a picture no longer wanted: it may serve again once it has
    // answered within timeLeft.
    Decisions supersede(HelperId helper, Time now, Time timeLeft);
    // The helper lent failed or was too slow.
    Decisions end(HelperId helper);
    // The load has ended or was given up.
    Decisions loadEnded(Time now);
    // A load is likely within within.
    Decisions expectSoon(Time now, Time within);
    // Every helper is gone; nothing is started after it.
    void stop();

    // A helper's signals. Those of a helper lent are the load's, not the pool's: ignored here.
    Decisions ready(HelperId helper);
    Decisions answered(HelperId helper);
    Decisions failed(HelperId helper);

    // The clock has reached now: whatever was due by then.
    Decisions advance(Time now);
    // When advance() has something to do next, if ever.
    std::optional<Time> nextDeadline() const;

    HelperId spare() const { return m_spare; }

private:
    enum class Load { None, Waiting, Lent, Stopped };

    void startSpare();
    void endHelper(HelperId helper);
    bool serveOn(HelperId helper);
    void announceIfReady();
    void finished(HelperId helper);
    void endFinishing(HelperId helper);
    void keepNear(Time until);
    void endRetired();
    bool isReady(HelperId helper) const { return m_stateOf(helper) == HelperState::Ready; }
    Decisions decided();

    Timings m_timings;
    StateOf m_stateOf;
    Load m_load = Load::None;
    HelperId m_spare = 0;
    HelperId m_lastStarted = 0;
    // Decoding pictures no longer wanted, each with the time by which it must have answered.
    std::map<HelperId, Time> m_finishing;
    std::vector<HelperId> m_retired; // answered their last picture; ended with the next spare
    std::optional<Time> m_spareAt; // the next spare is started (or readied) then
    std::optional<Time> m_nearUntil; // a change is near until then
    std::optional<Time> m_raceAt; // a load that waits for a finishing helper starts its own then
    Decisions m_decisions; // those of the call under way
};
