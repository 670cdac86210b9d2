// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// Covers the players name in mpris:artUrl, made into files the bridge owns, for the saver to
// load. The player's own file is never passed on: players delete or reuse theirs at the next
// track, and a path the saver gets must stay put while it shows it.
//
// - file:// (percent-decoded) is copied at once; only a regular file is read.
// - data: (base64 or percent-encoded) is decoded at once.
// - http:// and https:// are fetched without waiting (unless the network is turned off), within
//   Options::timeoutMilliseconds in all, Options::maxRedirects redirects and Options::maxBytes.
//
// Files are named by their content in a folder of mode 0700 that the store makes, and the last
// Options::keep of them stay; the destructor removes the folder and all in it.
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

    // The file for the cover at url, when it can be had at once; empty when there is none, it
    // can't be had, or it is being fetched: then fetched() follows.
    QString cover(const QString &url);

    // The folder's default place: velorin-mpris under $XDG_RUNTIME_DIR (or, without one,
    // velorin-mpris-<uid> in the temporary folder).
    static QString defaultDirectory();

    // The bytes a data: URL carries; nothing for a malformed or empty one, or one larger than
    // maxBytes.
    static std::optional<QByteArray> decodeData(const QString &url, qint64 maxBytes);

Q_SIGNALS:
    // A fetch for url ended: path is the file, or empty when the cover could not be had.
    void fetched(const QString &url, const QString &path);

private:
    QString store(const QByteArray &bytes);
    QString copyFile(const QString &path);
    void fetch(const QString &url);
    void finish(QNetworkReply *reply, const QString &url);

    Options m_options;
    bool m_isOpen = false;
    QNetworkAccessManager *m_network = nullptr;
    QStringList m_files; // oldest first
    QHash<QString, QString> m_fetchedFiles; // url -> file, for the fetched ones
    QHash<QString, QNetworkReply *> m_fetching;
};
