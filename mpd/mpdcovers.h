// SPDX-License-Identifier: MIT
#pragma once

#include "mpdconnection.h"
#include "mpdreplies.h"

#include <QHash>
#include <QStringList>

class CoverFolder;

// The covers of songs, read through the server itself, so that a server on another machine
// needs no folder shared with this one: first the picture inside the song's file
// ("readpicture"), then a cover file in its folder ("albumart"), whose file is kept per folder.
// Used on the client's worker thread only, the folder too.
//
// Pictures are read in chunks of at most ChunkBytes, and only up to maxBytes in all: a picture
// that claims more is refused at its first answer, before a further chunk is asked for. A
// picture that changes size between chunks, a chunk that is short before the end, or a read
// that takes more than a few answer limits in all, gives no cover. Only pictures are stored.
// A command the server refuses (an older server, a permission) is said once and not asked
// again.
class MpdCovers
{
public:
    // What velorin-mpd asks the server to send at most per chunk ("binarylimit"): most covers
    // in one answer. Each further chunk costs a round trip, and on a loopback connection often a
    // delayed acknowledgement (40 ms) too; a chunk must still arrive within the answer limit on
    // a slow network (1 MiB takes a second at 10 Mbit/s).
    static constexpr int ChunkBytes = 1024 * 1024;

    // folder must be open and outlive this; it is used on the worker thread only.
    MpdCovers(CoverFolder *folder, qint64 maxBytes);

    // The stored cover of song into *path (empty: none). Lost when the connection failed on the
    // way; the same song then goes without a cover next time, so that a server that drops the
    // connection on one picture can't keep its item from showing.
    MpdConnection::Answer coverOf(MpdConnection &connection, const MpdReplies::Song &song,
                                  QString *path);

private:
    enum class Source { Picture, AlbumArt };
    MpdConnection::Answer read(MpdConnection &connection, Source source, const QString &uri,
                               QByteArray *picture);
    QString keep(const QByteArray &picture);

    CoverFolder *m_folder;
    qint64 m_maxBytes;
    bool m_isRefused[2] = { false, false };
    QString m_lastUri;
    QString m_lastPath;
    QString m_failedUri;
    QHash<QString, QString> m_folderCovers; // song folder -> stored file
    QStringList m_folders; // the same folders, oldest first
};
