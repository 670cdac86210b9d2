// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include "coverfolder.h"
#include "foldercovers.h"

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// Covers for the tracks the players name, made into files the bridge owns, for the saver to load.
// The player's own file is never passed on: players delete or reuse theirs at the next track, and
// a path the saver gets must stay put while it shows it.
//
// - Local covers (a file:// or data: art URL, a picture in the music file, a cover file beside
//   it: CoverLookup) are read on the caller's thread only from what the kernel has cached
//   (coverAtOnce), and otherwise on a worker thread (lookUp).
// - http:// and https:// art URLs are fetched without waiting (unless the network is turned
//   off), within Options::timeoutMilliseconds in all, Options::maxRedirects redirects and
//   Options::maxBytes.
// - Only pictures are kept (PictureContent::isPicture); anything else is dropped with a debug line.
//
// The covers are kept in a CoverFolder (Options::directory, the last Options::keep files); the
// destructor waits for the worker, and the folder then goes.
class CoverStore : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString directory; // made when missing; must not be a link nor belong to anyone else
        bool allowsNetwork = true;
        qint64 maxBytes = 10 * 1024 * 1024;
        int timeoutMilliseconds = 5000;
        int maxRedirects = 3;
        int keep = 16;
    };

    explicit CoverStore(const Options &options, QObject *parent = nullptr);
    ~CoverStore() override;

    // Makes or checks the folder; a one-line error on failure, empty on success.
    QString open();

    // The cover of the track with these mpris:artUrl and xesam:url when it can be had at once:
    // its file, or empty when it has none; nothing when it takes a wait (a cover to fetch, a file
    // not in the kernel's cache, a folder to list), for lookUp().
    std::optional<QString> coverAtOnce(const QString &artUrl, const QString &trackUrl);

    // Looks for the cover of the track with these mpris:artUrl and xesam:url; found() follows
    // with the number returned, always later and never during this call. A cover named by an
    // http(s) URL that is not here yet is found empty, and fetched() follows once it is.
    quint64 lookUp(const QString &artUrl, const QString &trackUrl);

    // The folder's default place: velorin-mpris under $XDG_RUNTIME_DIR (or, without one,
    // velorin-mpris-<uid> in the temporary folder).
    static QString defaultDirectory();

Q_SIGNALS:
    // The lookup numbered request ended: path is the file, or empty when no cover was found.
    void found(quint64 request, const QString &path);
    // A fetch for url ended: path is the file, or empty when the cover could not be had.
    void fetched(const QString &url, const QString &path);

private:
    QString store(const QByteArray &bytes);
    void fetch(const QString &url);
    void finish(QNetworkReply *reply, const QString &url);

    Options m_options;
    CoverFolder m_folder;
    QNetworkAccessManager *m_network = nullptr;
    QHash<QString, QString> m_fetchedFiles; // url -> file, for the fetched ones
    QHash<QString, QNetworkReply *> m_fetching;
    quint64 m_requests = 0;
    // Filled by the worker's listings, read by coverAtOnce(); it locks for itself.
    FolderCovers m_folders;
    // One thread: lookups run in the order asked, and a slow disk holds up only covers.
    QThreadPool m_readers;
};
