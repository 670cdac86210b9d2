// SPDX-License-Identifier: MIT
#include "picturepool.h"

#include "picturehelper.h"
#include "saverlog.h"

using Kind = PoolPolicy::Decision::Kind;
using HelperState = PoolPolicy::HelperState;

PicturePool::PicturePool(const QString &program, const Timings &timings, QObject *parent)
    : QObject(parent)
    , m_program(program)
    , m_policy(timings, [this](PoolPolicy::HelperId id) { return stateOf(id); })
{
    m_clock.start();
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    // The timer hands the policy the clock reading at the moment it fires; the policy may find
    // several deadlines due at once and settles them in order.
    connect(&m_deadline, &QTimer::timeout, this, [this] { carryOut(m_policy.advance(now())); });
    // There are no decisions yet, so this only arms the timer for the deadlines the policy set
    // when it was built (the first spare, and how long it is kept).
    carryOut({});
}

PicturePool::~PicturePool()
{
    stop();
}

PoolPolicy::Time PicturePool::now() const
{
    return PoolPolicy::Time(m_clock.elapsed());
}

PoolPolicy::HelperState PicturePool::stateOf(PoolPolicy::HelperId id) const
{
    // An id with no helper in the hash is reported Failed: either it was ended and removed, or it
    // was never started.
    const PictureHelper *helper = m_helpers.value(id);
    if (!helper || helper->hasFailed())
        return HelperState::Failed;
    if (helper->isStarting())
        return HelperState::Starting;
    if (helper->isDecoding())
        return HelperState::Decoding;
    if (helper->isSpent())
        return HelperState::Spent;
    return helper->isReady() ? HelperState::Ready : HelperState::Held;
}

PoolPolicy::HelperId PicturePool::idOf(PictureHelper *helper) const
{
    return m_helpers.key(helper);
}

bool PicturePool::hasReadySpare() const
{
    return hasSpare() && stateOf(m_policy.spare()) == HelperState::Ready;
}

PictureHelper *PicturePool::carryOut(const PoolPolicy::Decisions &decisions)
{
    // The next deadline first: an announcement below may bring the next call at once.
    if (const std::optional<PoolPolicy::Time> next = m_policy.nextDeadline())
        m_deadline.start(std::max(*next - now(), PoolPolicy::Time(0)));
    else
        m_deadline.stop();
    PictureHelper *lent = nullptr;
    for (const PoolPolicy::Decision &decision : decisions) {
        // This lookup is null for Start, because the helper is only inserted by start(). It is
        // also null for an id already ended.
        PictureHelper *helper = m_helpers.value(decision.helper);
        switch (decision.kind) {
        case Kind::Start:
            start(decision.helper);
            break;
        case Kind::Lend:
            // Only take() produces a Lend, and at most one per call, so lent holds that single
            // helper.
            lent = helper;
            break;
        case Kind::End:
            if (!helper)
                break;
            // The helper is removed and disconnected before end(). Otherwise a failed() signal
            // sent as it dies would reach the policy as an event about an id the pool no longer
            // holds.
            m_helpers.remove(decision.helper);
            helper->disconnect(this);
            qCDebug(lcPicture, "helper %lld ended", helper->processId());
            helper->end();
            break;
        case Kind::Prepare:
            if (helper)
                helper->prepare();
            break;
        case Kind::AnnounceReady:
            Q_EMIT helperReady();
            break;
        case Kind::AnnounceFailure:
            Q_EMIT helperFailed(m_failure);
            break;
        }
    }
    return lent;
}

void PicturePool::start(PoolPolicy::HelperId id)
{
    // The helper is built for m_size, the size of the last takeReady(). A spare started ahead of
    // time therefore guesses that the next load asks for the same size.
    auto *helper = new PictureHelper(m_program, m_size, this);
    m_helpers.insert(id, helper);
    ++m_started;
    qCDebug(lcPicture, "helper %lld started", helper->processId());
    // Heard whatever its role; the policy knows which of them concern the pool (none while the
    // helper is lent: its answer and its failure are the load's).
    connect(helper, &PictureHelper::ready, this, [this, id] { carryOut(m_policy.ready(id)); });
    connect(helper, &PictureHelper::answered, this,
            [this, id] { carryOut(m_policy.answered(id)); });
    connect(helper, &PictureHelper::failed, this, [this, id, helper](const QString &reason) {
        if (id == m_policy.spare())
            qCDebug(lcPicture, "helper %lld failed while it waited: %s", helper->processId(),
                    qUtf8Printable(reason));
        // The reason is stored before carryOut(), because an AnnounceFailure decision in the same
        // batch reads m_failure.
        m_failure = reason;
        carryOut(m_policy.failed(id));
    });
}

PictureHelper *PicturePool::takeReady(const QSize &size)
{
    // The size is stored first, so a helper that the policy starts within this same call is built
    // for this load's size.
    m_size = size;
    return carryOut(m_policy.take(now()));
}

void PicturePool::giveBack(PictureHelper *helper)
{
    carryOut(m_policy.giveBack(idOf(helper)));
}

void PicturePool::supersede(PictureHelper *helper, std::chrono::milliseconds timeLeft)
{
    carryOut(m_policy.supersede(idOf(helper), now(), timeLeft));
}

void PicturePool::end(PictureHelper *helper)
{
    carryOut(m_policy.end(idOf(helper)));
}

void PicturePool::loadEnded()
{
    carryOut(m_policy.loadEnded(now()));
}

void PicturePool::expectSoon(std::chrono::milliseconds within)
{
    carryOut(m_policy.expectSoon(now(), within));
}

// Starts nothing more and forgets every helper: those still alive, lent or ending too, are
// returned for the caller to end.
QList<PictureHelper *> PicturePool::dropHelpers()
{
    // The policy is stopped first, so later events produce no Start or Lend. The timer is stopped,
    // so advance() runs no more.
    m_policy.stop();
    m_deadline.stop();
    m_helpers.clear();
    // Helpers are children of the pool. This finds the ones already removed from m_helpers as
    // well, as long as they still exist.
    return findChildren<PictureHelper *>(QString(), Qt::FindDirectChildrenOnly);
}

void PicturePool::endHelpers()
{
    const QList<PictureHelper *> helpers = dropHelpers();
    // end() kills without waiting, unlike stop(), which deletes and reaps each helper.
    for (PictureHelper *helper : helpers)
        helper->end();
}

void PicturePool::stop()
{
    // No event loop may be left to see a helper die: each is killed and reaped here.
    qDeleteAll(dropHelpers());
}
