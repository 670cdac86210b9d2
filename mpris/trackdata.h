// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// One MPRIS track's metadata as the bridge uses it, read tolerantly: players disagree on the
// types of the well-known keys, and a key of an unexpected type reads as missing rather than
// failing the track.
struct Track
{
    QString id; // mpris:trackid, object path or string; empty when missing
    QString title; // xesam:title, or the file name of xesam:url
    // Whether the title is the player's own, not a file name standing in for one (none given, or
    // the file's name itself, as mpv gives until it has read the tags): players that name a track
    // by its file first send its tags a moment later.
    bool hasOwnTitle = false;
    QString album;
    QString artist; // all of xesam:artist, joined by ", "; xesam:albumArtist when none
    std::optional<qint64> lengthMicroseconds; // none for streams and unknown lengths
    QString artUrl;
    QString url;

    friend bool operator==(const Track &a, const Track &b)
    {
        return a.id == b.id && a.title == b.title && a.hasOwnTitle == b.hasOwnTitle
            && a.album == b.album && a.artist == b.artist
            && a.lengthMicroseconds == b.lengthMicroseconds && a.artUrl == b.artUrl
            && a.url == b.url;
    }
    friend bool operator!=(const Track &a, const Track &b) { return !(a == b); }

    // What tells one track from another: its id and its file.
    QString key() const { return id + QLatin1Char('\n') + url; }
    // Nothing to show: what players send as they stop and clear their metadata. The id alone
    // tells nothing (mpv keeps one, "/noplaylist", once it has stopped).
    bool isEmpty() const { return url.isEmpty() && title.trimmed().isEmpty(); }
};

namespace TrackData {

// The track a Metadata map (a{sv}) describes. Accepts, per key:
// - mpris:trackid: an object path or a string;
// - xesam:artist, xesam:albumArtist: a list of strings (as QStringList, a list of variants or a
//   still-marshalled D-Bus array) or a single string;
// - mpris:length: any integer type or a double, in microseconds; 0 or less is no length;
// - the text keys: strings only.
// Values may arrive wrapped in a D-Bus variant.
Track fromMetadata(const QVariantMap &metadata);

// The file name that ends url (percent-decoded), for a title a player left out; empty for a URL
// without a path.
QString fileName(const QString &url);

// A whole number of microseconds from any D-Bus integer type or a double; nothing for other
// types, NaN or infinite values.
std::optional<qint64> microseconds(const QVariant &value);

}
