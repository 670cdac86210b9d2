// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include "coverfolder.h"
#include "musicreader.h"

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// Covers for the tracks the players name, made into files the bridge owns, for the saver to load.
// The player's own file is never passed on: players delete or reuse theirs at the next track, and
// a path the saver gets must stay put while it shows it.
//
// - A data: art URL is decoded here. Every local file (a file:// art URL, a picture in the music
//   file, a cover file beside it) is read by the music helper (MusicReader), never in the bridge's
//   process.
// - http:// and https:// art URLs are fetched without waiting (unless the network is turned
//   off), within Options::timeoutMilliseconds in all, Options::maxRedirects redirects and
//   Options::maxBytes.
// - Only pictures are kept (PictureContent::isPicture); anything else is dropped with a debug line.
//
// The covers are kept in a CoverFolder (Options::directory, the last Options::keep files); the
// folder goes with the store.
class CoverStore : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        // Made when missing; must not be a link nor belong to anyone else. Empty: no covers.
        QString directory;
        QString helper; // velorin-music, or a stand-in of a test's
        bool allowsNetwork = true;
        qint64 maxBytes = CoverFolder::MaxBytes;
        int timeoutMilliseconds = 5000;
        int maxRedirects = 3;
        int keep = 16;
        // How long a music helper may take for one file.
        int helperTimeoutMilliseconds = 5000;
    };

    explicit CoverStore(const Options &options, QObject *parent = nullptr);
    ~CoverStore() override;

    // Makes or checks the folder, and starts a music helper ahead of need; a one-line error on
    // failure, empty on success.
    QString open();

    // A lookup's start: its number, or its outcome when known at once.
    struct Lookup
    {
        quint64 request = 0; // found() follows with it, when not 0
        std::optional<QString> path; // known at once: the cover's file, empty for none
    };

    // Looks for the cover of the track with these mpris:artUrl and xesam:url. Known at once when
    // there is nothing local to read (no URL, a stream, a data: URL, an http(s) one); otherwise
    // found() follows, always later and never during this call. A cover named by an http(s) URL
    // that is not here yet is found empty, and fetched() follows once it is.
    Lookup lookUp(const QString &artUrl, const QString &trackUrl);

    // The folder's default place (see CoverFolder::defaultDirectory()).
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
    MusicReader m_reader;
    QNetworkAccessManager *m_network = nullptr;
    QHash<QString, QString> m_fetchedFiles; // url -> file, for the fetched ones
    QHash<QString, QNetworkReply *> m_fetching;
};
