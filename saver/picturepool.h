// SPDX-License-Identifier: MIT
#pragma once

#include "poolpolicy.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>

#include <chrono>

class PictureHelper;

// The helpers of one loader, started, lent, kept and ended as PoolPolicy decides (see there):
// the pool turns its timer, its callers and its helpers' signals into the policy's events, and
// carries out its decisions on the helpers.
//
// Containment is per helper: a hostile file that takes a helper over can at worst spoil the
// pictures decoded after it in the same run (PictureWire::MaxPicturesPerHelper), never the saver.
class PicturePool : public QObject
{
    Q_OBJECT
public:
    using Timings = PoolPolicy::Timings;

    PicturePool(const QString &program, const Timings &timings, QObject *parent = nullptr);
    // Ends every helper of the pool and reaps it (see stop()).
    ~PicturePool() override;

    // A helper that can be asked for a load of size now, lent to the caller until it hands it
    // back through giveBack(), supersede() or end(); or none yet: the pool then readies one and
    // says so with helperReady() (or helperFailed()), and the caller asks again.
    PictureHelper *takeReady(const QSize &size);
    // A helper that answered (or was never asked): the spare again if it can serve on.
    void giveBack(PictureHelper *helper);
    // A helper decoding a picture no longer wanted: its answer is dropped, and it serves again
    // once it has answered within timeLeft; else it is ended.
    void supersede(PictureHelper *helper, std::chrono::milliseconds timeLeft);
    // Ends a helper at once.
    void end(PictureHelper *helper);
    // A load has ended or was given up: the next spare is readied shortly (unless a load takes a
    // helper first).
    void loadEnded();
    // A load is likely within within: a spare is started now if there is none (after the load in
    // flight, if any), and kept until within and keepSpare have passed.
    void expectSoon(std::chrono::milliseconds within);
    // Ends and reaps every helper now, whoever uses it; the pool starts none after it.
    void stop();
    // Kills every helper of the pool without waiting for any to die, and starts none after it:
    // for the end of a run, so that they die while the program winds down.
    void endHelpers();

    bool hasSpare() const { return m_policy.spare() != 0; }
    bool hasReadySpare() const;
    // Helpers started since the pool was made.
    int startedCount() const { return m_started; }

Q_SIGNALS:
    // A helper can be asked: takeReady() has one for the load that waits.
    void helperReady();
    // The helper started for the load that waits failed before it was ready.
    void helperFailed(const QString &reason);

private:
    QList<PictureHelper *> dropHelpers();
    PoolPolicy::Time now() const;
    PoolPolicy::HelperState stateOf(PoolPolicy::HelperId id) const;
    PoolPolicy::HelperId idOf(PictureHelper *helper) const;
    // Carries the decisions out; the helper lent, if one is.
    PictureHelper *carryOut(const PoolPolicy::Decisions &decisions);
    void start(PoolPolicy::HelperId id);

    QString m_program;
    PoolPolicy m_policy;
    QHash<PoolPolicy::HelperId, PictureHelper *> m_helpers; // every one not yet ended
    QSize m_size; // what the last load asked for, which the next one likely asks for again
    QElapsedTimer m_clock;
    QTimer m_deadline; // runs until the policy's next deadline
    QString m_failure; // of the spare the last AnnounceFailure is about
    int m_started = 0;
};
