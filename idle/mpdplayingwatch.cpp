// SPDX-License-Identifier: MIT
#include "mpdplayingwatch.h"

#include "idlelog.h"

MpdPlayingWatch::MpdPlayingWatch(const MpdClient::Options &server, IdleOptions::When when,
                                 PlayingWatch *other, QObject *parent)
    : PlayingWatch(parent)
    , m_when(when)
    , m_other(other)
    , m_client(server)
    , m_isSatisfied(other->isSatisfied())
{
    connect(m_other, &PlayingWatch::satisfiedChanged, this, &MpdPlayingWatch::update);
    connect(&m_client, &MpdClient::snapshotRead, this, [this](const MpdSnapshot &snapshot) {
        const MpdReplies::State state = snapshot.status.state;
        // A paused server counts as playing only with When::Active; with When::Playing it is
        // treated like a stopped one.
        m_isPlaying = state == MpdReplies::State::Playing
            || (m_when == IdleOptions::When::Active && state == MpdReplies::State::Paused);
        update();
    });
    // A lost connection and a refused password both clear the server's share, so the other watch
    // alone decides until a new snapshot arrives.
    const auto lose = [this] {
        m_isPlaying = false;
        update();
    };
    connect(&m_client, &MpdClient::lost, this, lose);
    connect(&m_client, &MpdClient::passwordRefused, this, [this, lose](const QString &why) {
        qCWarning(lcIdle, "%s refuses: %s", qPrintable(m_client.serverName()), qPrintable(why));
        lose();
    });
}

void MpdPlayingWatch::start()
{
    // With When::Always no connection is made, so m_isPlaying stays false and the answer follows
    // the other watch.
    if (m_when != IdleOptions::When::Always)
        m_client.start();
}

void MpdPlayingWatch::update()
{
    // The watch is satisfied while either source says so. Repeated snapshots with the same state
    // emit nothing.
    const bool isSatisfied = m_isPlaying || m_other->isSatisfied();
    if (isSatisfied != m_isSatisfied) {
        m_isSatisfied = isSatisfied;
        Q_EMIT satisfiedChanged(isSatisfied);
    }
}
