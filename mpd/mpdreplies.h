// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

// What the server's answers say, read one "name: value" pair at a time: pure, so that a table
// can feed it whatever a server may send. Unknown names are skipped; texts are kept at most
// MaxTextLength characters however many values a tag has, so no answer makes them grow.
namespace MpdReplies {

constexpr qsizetype MaxTextLength = 1024;

// One song of the queue, from "currentsong" or "playlistinfo N".
struct Song
{
    QString uri; // "file": a path in the music folder, or a stream's URL
    QString title;
    QString album;
    QString artist; // several Artist values joined with ", "
    QString albumArtist;
    QString name; // a stream's station name
    std::optional<qint64> durationMs;
    int position = -1; // 0-based place in the queue

    bool isEmpty() const { return uri.isEmpty(); }
    // A URL ("http://...") rather than a file of the music folder.
    bool isStream() const { return uri.contains(QLatin1String("://")); }
    // The folder part of uri, for the covers kept per folder.
    QString folder() const;

    friend bool operator==(const Song &a, const Song &b)
    {
        return a.uri == b.uri && a.title == b.title && a.album == b.album && a.artist == b.artist
            && a.albumArtist == b.albumArtist && a.name == b.name && a.durationMs == b.durationMs
            && a.position == b.position;
    }
    friend bool operator!=(const Song &a, const Song &b) { return !(a == b); }
};

enum class State { Stopped, Playing, Paused };

// The answer to "status".
struct Status
{
    State state = State::Stopped;
    int song = -1; // 0-based place of the current song; -1: none
    int nextSong = -1; // 0-based place of the song that follows it; -1: none
    qint64 elapsedMs = 0;
};

void feed(Song *song, const char *name, const char *value);
void feed(Status *status, const char *name, const char *value);

// The title to show for a song without a Title tag: its file name without folder or extension
// ("Music/A/01 Intro.flac" -> "01 Intro"); for a URL the last part of its path.
QString fileTitle(const QString &uri);

}
