// SPDX-License-Identifier: MIT
#pragma once

#include "mpdclient.h"
#include "playbacksource.h"

#include <QTimer>

// The MPD server that an MpdClient follows, as one source of playback: what it plays, and the
// saver's keys as MPD commands.
//
// - The item goes out when it changes (a new song, a new stream title, its cover), when the
//   song after it changes (a queue edit, random switched on: the saver then asks again for its
//   Next line), when playback starts, and once after each connection.
// - The elapsed time is the server's, read at each of its events, and counts on here between
//   them: one "time" a second while playing, at once after a seek, a pause or a stop.
// - position() is the current song's place in the queue; item(position() + 1) is the song that
//   plays next, wherever it is in the queue, and no other number is answered.
// - While the server can't be reached nothing is answered: no echo (the saver shows that its
//   player is gone), no time.
class MpdSource : public PlaybackSource
{
    Q_OBJECT
public:
    // client must outlive the source; start it after making the source.
    explicit MpdSource(MpdClient *client, QObject *parent = nullptr);

    // The item for song: its Title, else its file name without folder or extension; a stream's
    // Title with its Name as the CD title and no total time; the Artist, else the AlbumArtist.
    static PlayerMessages::Item itemOf(const MpdReplies::Song &song, const QString &coverPath);

    std::optional<PlayerMessages::Item> current() const override;
    std::optional<int> elapsedSeconds() const override;
    qint32 position() const override;
    std::optional<PlayerMessages::Item> item(qint32 number) const override;
    bool answersEcho() const override;
    void control(PlayerMessages::Request::Kind command) override;
    PlayerMessages::PlaybackState playbackState() const override;

private:
    void apply(const MpdSnapshot &snapshot);
    void lose();
    qint64 elapsedMilliseconds() const;

    MpdClient *m_client;
    bool m_isConnected = false;
    bool m_isItemDue = true; // the next snapshot's item goes out, changed or not
    MpdReplies::State m_state = MpdReplies::State::Stopped;
    std::optional<PlayerMessages::Item> m_item;
    std::optional<PlayerMessages::Item> m_next;
    qint32 m_position = 0;
    qint64 m_elapsedMs = 0;
    qint64 m_readAt = 0;
    std::optional<qint64> m_durationMs;
    QTimer m_seconds;
};
