// SPDX-License-Identifier: MIT
#include "mpdreplies.h"

#include <cmath>
#include <cstring>

namespace MpdReplies {

namespace {

// Seconds as MPD writes them ("215.373"), in milliseconds; nothing for anything else.
std::optional<qint64> milliseconds(const char *value)
{
    bool isNumber = false;
    // Text that is not a number gives nothing.
    const double seconds = QByteArray(value).toDouble(&isNumber);
    // NaN, infinities, negatives and more than 1e9 seconds are rejected, so the product in
    // milliseconds fits a qint64.
    if (!isNumber || !std::isfinite(seconds) || seconds < 0 || seconds > 1e9)
        return std::nullopt;
    // Rounded to the nearest millisecond: "215.373" gives 215373.
    return qint64(std::llround(seconds * 1000));
}

int place(const char *value)
{
    bool isNumber = false;
    const int number = QByteArray(value).toInt(&isNumber);
    // Non-numbers and negatives become -1, the "none" place: "3" gives 3, "x" gives -1.
    return isNumber && number >= 0 ? number : -1;
}

// A tag's value; a second value of the same tag is added after ", ". Bounded whatever comes.
void setText(QString *text, const char *value, bool joins)
{
    // Each value is cut before joining, so one long value cannot grow the text past the limit.
    const QString added = QString::fromUtf8(value).left(MaxTextLength);
    // A tag that doesn't join keeps its last value.
    if (text->isEmpty() || !joins)
        *text = added;
    else if (text->size() < MaxTextLength)
        *text = (*text + QStringLiteral(", ") + added).left(MaxTextLength);
}

bool is(const char *name, const char *expected)
{
    return std::strcmp(name, expected) == 0;
}

}

QString Song::folder() const
{
    const qsizetype slash = uri.lastIndexOf(QLatin1Char('/'));
    // "Music/A/01.flac" gives "Music/A"; a uri without a slash gives an empty folder.
    return slash < 0 ? QString() : uri.left(slash);
}

void feed(Song *song, const char *name, const char *value)
{
    if (is(name, "file"))
        song->uri = QString::fromUtf8(value);
    else if (is(name, "Title"))
        setText(&song->title, value, false);
    else if (is(name, "Album"))
        setText(&song->album, value, false);
    else if (is(name, "Artist"))
        setText(&song->artist, value, true);
    else if (is(name, "AlbumArtist"))
        setText(&song->albumArtist, value, true);
    else if (is(name, "Name"))
        setText(&song->name, value, false);
    else if (is(name, "duration"))
        song->durationMs = milliseconds(value);
    else if (is(name, "Time") && !song->durationMs)
        song->durationMs = milliseconds(value);
    else if (is(name, "Pos"))
        song->position = place(value);
}

void feed(Status *status, const char *name, const char *value)
{
    if (is(name, "state")) {
        // Any state other than "play" or "pause" counts as stopped.
        if (is(value, "play"))
            status->state = State::Playing;
        else if (is(value, "pause"))
            status->state = State::Paused;
        else
            status->state = State::Stopped;
    } else if (is(name, "song")) {
        status->song = place(value);
    } else if (is(name, "nextsong")) {
        status->nextSong = place(value);
    } else if (is(name, "elapsed")) {
        // An unreadable elapsed time counts as 0.
        status->elapsedMs = milliseconds(value).value_or(0);
    }
}

QString fileTitle(const QString &uri)
{
    QString name = uri;
    const qsizetype query = name.indexOf(QLatin1Char('?'));
    // The query is cut only from URLs; a file's own name may contain "?".
    if (name.contains(QLatin1String("://")) && query >= 0)
        name.truncate(query);
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    // Without a slash, lastIndexOf gives -1, and +1 keeps the whole name.
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // dot > 0 keeps a name that begins with its only dot, such as ".intro", whole.
    if (dot > 0)
        name.truncate(dot);
    return name.left(MaxTextLength);
}

}
