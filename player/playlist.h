// SPDX-License-Identifier: MIT
#pragma once

#include "playermessages.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The reference player's playlist: the items as the messages carry them, plus how long each
// plays. docs/PLAYLIST.md describes the JSON file a person writes; every rule below is there too.
struct PlaylistItem
{
    PlayerMessages::Item item; // item.totalTime is formatTime(lengthSeconds)
    int lengthSeconds = 0; // more than 0
};

using Playlist = std::vector<PlaylistItem>;

// Either items (at least one, every one writable) or a one-line error that names the file, the
// item (counted from 1) and the field at fault.
struct PlaylistResult
{
    Playlist items;
    QString error;

    bool isOk() const { return error.isEmpty(); }
};

// "m:ss" below an hour, "h:mm:ss" from an hour on. seconds must not be negative.
QString formatTime(int seconds);

// The inverse for a playlist's "length": "m:ss" or "h:mm:ss", minutes and seconds below 60
// where a larger unit precedes them, one or two digits first. Nothing for any other text.
std::optional<int> parseTime(const QString &text);

// Reads a playlist from the JSON text of a file called fileName, without touching the file
// system: fileName only names the file in errors and anchors relative picture paths, which come
// back absolute.
PlaylistResult parsePlaylist(const QByteArray &json, const QString &fileName);

// Reads the file at path and parses it, then checks that each picture names a readable file.
PlaylistResult readPlaylist(const QString &path);
