// SPDX-License-Identifier: MIT
#pragma once

#include "mprisplayers.h"
#include "playbacksource.h"
#include "playerfile.h"
#include "positionclock.h"
#include "trackdata.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

class CoverStore;
class MprisPlayer;

// The chosen MPRIS player as one source of playback: tells what it plays, and the saver's
// commands go to it. Which player that is, MprisPlayers decides; this follows its choice.
//
// - A new track goes out as soon as it is complete (a title of the player's own, and an id or a
//   file that changed) and its cover is found, or Options::coverWaitMilliseconds after the
//   player's change without it; the cover then follows in the item sent again. Its lookup starts
//   as soon as the player names the file. A new track with no title of its own (none, or its
//   file's name) waits for its tags up to Options::settleMilliseconds from the player's change;
//   more data for the same track is told once it has settled (Options::settleMilliseconds without
//   a further change): players announce a track in steps (a file name first, then its tags; the
//   cover in a second message).
// - A player that clears its metadata as it stops leaves the last item as it was.
// - The elapsed time is interpolated between readings, which are taken on status changes, seeks,
//   track changes and every Options::positionReadMilliseconds while playing.
// - A cover that is found or fetched after its item went out sends the item again.
// - Stopped counts once it lasted Options::stopGraceMilliseconds: players stop for a moment
//   between two tracks, and the saver must neither lose its item nor miss an echo answer then.
class MprisSource : public PlaybackSource
{
    Q_OBJECT
public:
    enum class EchoPolicy {
        Playing, // answer while the chosen player plays or is paused
        Present, // answer while a player is chosen
        Always,
    };

    struct Options
    {
        PlayerChoice::Preference preference;
        EchoPolicy echo = EchoPolicy::Playing;
        int settleMilliseconds = 200;
        // How long a new track's item waits for its cover, from the player's change.
        int coverWaitMilliseconds = 150;
        // How long Stopped must last to count (players stop for a moment between tracks).
        int stopGraceMilliseconds = 1000;
        int callTimeoutMilliseconds = 2000;
        int positionReadMilliseconds = 4000;
        // Asked for the file cmus plays, which its metadata doesn't name (for the cover).
        QString cmusRemote = QStringLiteral("cmus-remote");
        // The monotonic clock in milliseconds; empty: the system's.
        std::function<qint64()> clock;
    };

    // bus and covers must outlive the source. Nothing happens before start().
    MprisSource(const QDBusConnection &bus, CoverStore *covers, const Options &options,
                QObject *parent = nullptr);
    ~MprisSource() override;

    // Starts watching the bus and lists the players already on it.
    void start();

    // The bus name of the chosen player; empty when there is none.
    QString chosen() const;
    const MprisPlayers &players() const { return m_players; }

    std::optional<PlayerMessages::Item> current() const override;
    std::optional<int> elapsedSeconds() const override;
    qint32 position() const override;
    std::optional<PlayerMessages::Item> item(qint32 number) const override;
    bool answersEcho() const override;
    void control(PlayerMessages::Request::Kind command) override;
    // Stopped also while no player is chosen.
    PlayerMessages::PlaybackState playbackState() const override { return m_state; }

Q_SIGNALS:
    // The chosen player changed (name empty: none).
    void chosenChanged(const QString &busName);

private:
    void follow(MprisPlayer *player);
    void trackChanged();
    void prepare();
    void lookUpCover(const Track &track);
    void coverFound(quint64 request, const QString &path);
    void fileAnswered(const QString &path);
    // The prepared track goes out with this picture, unless the saver has it as it is.
    void showItem(const QString &picturePath);
    void coverFetched(const QString &url, const QString &path);
    void statusChanged();
    void applyStatus(PlayerChoice::Status status);
    void positionRead(qint64 position, bool isSeek);
    void updateTicking();
    void updateState();
    qint64 now() const;

    QDBusConnection m_bus;
    CoverStore *m_covers;
    Options m_options;
    QElapsedTimer m_monotonic;
    MprisPlayers m_players;
    // The file a player's own tool named for the track m_fileKey (a file:// URL once answered).
    PlayerFile m_playerFile;
    QString m_fileKey;
    QString m_file;
    bool m_isAskingFile = false;
    MprisPlayer *m_player = nullptr; // the chosen one, followed
    // The chosen player's status as the saver is told it: Stopped only once it lasted.
    PlayerChoice::Status m_chosenStatus = PlayerChoice::Status::Stopped;
    PlayerMessages::PlaybackState m_state = PlayerMessages::PlaybackState::Stopped;
    PositionClock m_clock;
    bool m_isTimeDue = false; // send the time once the next position reading is in
    bool m_isItemDue = false; // send the item once it is ready, changed or not
    QTimer m_settle;
    QTimer m_coverWait; // the prepared item waits for its cover
    qint64 m_changedAt = 0; // when the player changed to the track, now()
    QTimer m_stopGrace;
    QTimer m_seconds;
    QTimer m_positionReads;
    // What the saver was told.
    std::optional<PlayerMessages::Item> m_item;
    QString m_itemArtUrl;
    QString m_trackKey; // id and URL of the track the clock runs for
    QString m_preparedKey; // id and URL of the track last made into an item
    // The track last prepared, made into the item.
    Track m_pending;
    // The last cover lookup: the art and track URLs it is for, its number while it runs (0: none),
    // and its outcome once known (the cover's file, empty for none).
    QString m_lookupArt;
    QString m_lookupUrl;
    QString m_lookupKey; // of the track it is for
    quint64 m_lookup = 0;
    std::optional<QString> m_lookupPath;
};
