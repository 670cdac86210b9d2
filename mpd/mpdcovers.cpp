// SPDX-License-Identifier: MIT
#include "mpdcovers.h"

#include "coverfolder.h"
#include "mpdlog.h"
#include "picturecontent.h"

#include <mpd/client.h>

#include <QDeadlineTimer>

namespace {

// At most this many folders keep a remembered cover; adding one more drops the oldest folder from
// both m_folders and m_folderCovers.
constexpr int KeptFolders = 32;
// A read in many chunks, each within the answer limit, still ends in this many answer limits.
constexpr int ReadAnswerLimits = 5;
// What a server sends per chunk unless asked for more; a chunk shorter before the end is a
// server playing for time.
constexpr qsizetype ServerChunkBytes = 8192;

}

MpdCovers::MpdCovers(CoverFolder *folder, qint64 maxBytes)
    : m_folder(folder)
    , m_maxBytes(maxBytes)
{ }

MpdConnection::Answer MpdCovers::coverOf(MpdConnection &connection, const MpdReplies::Song &song,
                                         QString *path)
{
    // Cleared first, so every return that finds no cover leaves the path empty.
    path->clear();
    // Empty songs and streams are never asked for, and neither is the one uri whose read last lost
    // the connection; that uri stays skipped until another read is lost.
    if (song.isEmpty() || song.isStream() || song.uri == m_failedUri)
        return MpdConnection::Answer::Done;
    // Same song as the last call, and its stored file is still there: no server round trip.
    if (song.uri == m_lastUri && m_folder->holds(m_lastPath)) {
        *path = m_lastPath;
        return MpdConnection::Answer::Done;
    }
    QByteArray picture;
    // The picture inside the file is tried first and wins over the folder's cover file.
    MpdConnection::Answer answer = read(connection, Source::Picture, song.uri, &picture);
    // Bytes that keep() does not take as a picture leave the path empty, so the folder cover is
    // still tried.
    if (answer == MpdConnection::Answer::Done && !picture.isEmpty())
        *path = keep(picture);
    // The folder cover is tried only while the connection stands; a Lost readpicture skips
    // albumart.
    if (path->isEmpty() && answer == MpdConnection::Answer::Done) {
        const QString folder = song.folder();
        const QString kept = m_folderCovers.value(folder);
        // A remembered folder cover counts only while its file is still held.
        if (!kept.isEmpty() && m_folder->holds(kept)) {
            *path = kept;
        } else {
            answer = read(connection, Source::AlbumArt, song.uri, &picture);
            if (answer == MpdConnection::Answer::Done && !picture.isEmpty())
                *path = keep(picture);
            if (!path->isEmpty()) {
                // Removing before appending keeps one entry per folder and moves it to the newest
                // end.
                m_folders.removeAll(folder);
                m_folders.append(folder);
                m_folderCovers.insert(folder, *path);
                // Trims from the oldest end, so the hash never holds more than KeptFolders
                // entries.
                while (m_folders.size() > KeptFolders)
                    m_folderCovers.remove(m_folders.takeFirst());
            }
        }
    }
    // The uri is remembered so that the next call for it returns at once.
    if (answer == MpdConnection::Answer::Lost) {
        m_failedUri = song.uri;
        path->clear();
        return answer;
    }
    // A Done without a cover is remembered too, so the same song is not asked for again.
    m_lastUri = song.uri;
    m_lastPath = *path;
    return MpdConnection::Answer::Done;
}

MpdConnection::Answer MpdCovers::read(MpdConnection &connection, Source source, const QString &uri,
                                      QByteArray *picture)
{
    // Cleared first so that no early return leaves part of a picture behind.
    picture->clear();
    const char *command = source == Source::Picture ? "readpicture" : "albumart";
    // Index 0 for readpicture, 1 for albumart; once set, that command is never sent again by this
    // object.
    bool &isRefused = m_isRefused[source == Source::Picture ? 0 : 1];
    if (isRefused)
        return MpdConnection::Answer::Done;
    const QByteArray song = uri.toUtf8();
    // One deadline for the whole read: with a 2000 ms answer limit, all chunks together must be
    // done within 10000 ms.
    const QDeadlineTimer deadline(qint64(ReadAnswerLimits) * connection.answerMilliseconds());
    // -1 until the first chunk gives the picture's size.
    qint64 total = -1;
    QByteArray chunk;
    while (true) {
        qint64 size = -1;
        chunk.clear();
        // The offset is the byte count read so far (0, then 1048576, ...), so each call asks for
        // the next chunk.
        const MpdConnection::Answer answer = connection.run(
            command, song.constData(), QByteArray::number(picture->size()).constData(),
            [&size](const char *name, const char *value) {
                // A missing or unreadable size leaves size at -1 or 0, which ends the read with no
                // picture below.
                if (qstrcmp(name, "size") == 0)
                    size = QByteArray(value).toLongLong();
            },
            &chunk, ChunkBytes);
        // Refused still returns Done, so the caller keeps the connection and may try the other
        // command.
        if (answer == MpdConnection::Answer::Refused) {
            picture->clear();
            const int error = connection.serverError();
            // "No file exists" and the like: no picture there, not a refusal.
            if (error == MPD_SERVER_ERROR_UNKNOWN_CMD || error == MPD_SERVER_ERROR_PERMISSION) {
                isRefused = true;
                qCWarning(lcMpd, "the server refuses %s (%s); going on without it", command,
                          qPrintable(connection.error()));
            }
            return MpdConnection::Answer::Done;
        }
        if (answer == MpdConnection::Answer::Lost) {
            picture->clear();
            return answer;
        }
        // No size or an empty chunk is how a song without a picture answers.
        if (size <= 0 || chunk.isEmpty()) {
            picture->clear();
            return MpdConnection::Answer::Done;
        }
        // Checked on the first chunk, before anything is kept or a second chunk asked for.
        if (size > m_maxBytes) {
            qCDebug(lcMpd, "%s of %s claims %lld bytes, more than a cover may have", command,
                    qPrintable(uri), size);
            picture->clear();
            return MpdConnection::Answer::Done;
        }
        // Bytes still owed. For a size of 20000: remaining is 20000 at first, and 11808 after an
        // 8192-byte chunk.
        const qint64 remaining = (total < 0 ? size : total) - picture->size();
        // A changed size, a chunk beyond what is owed, a chunk shorter than 8192 bytes before the
        // end (100 bytes with 11808 owed), or a passed deadline each give no cover, with the
        // connection kept.
        if ((total >= 0 && size != total) || chunk.size() > remaining
            || (chunk.size() < ServerChunkBytes && chunk.size() < remaining)
            || deadline.hasExpired()) {
            qCDebug(lcMpd, "%s of %s: chunks that don't add up", command, qPrintable(uri));
            picture->clear();
            return MpdConnection::Answer::Done;
        }
        // The first accepted chunk fixes the total that later chunks must match.
        if (total < 0) {
            total = size;
            picture->reserve(total);
        }
        picture->append(chunk);
        // Only an exact total ends the read; otherwise the loop asks for the next offset.
        if (picture->size() == total)
            return MpdConnection::Answer::Done;
    }
}

QString MpdCovers::keep(const QByteArray &picture)
{
    // Anything not taken for a picture is never stored and gives no path.
    if (!PictureContent::isPicture(picture))
        return {};
    return m_folder->store(picture);
}
