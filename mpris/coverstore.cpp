// SPDX-License-Identifier: MIT
#include "coverstore.h"

#include "coverlookup.h"
#include "mprislog.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

// Copies the helper program, the byte cap and the per-file timeout into the reader's options, so
// that m_reader can be built in the constructor's initializer list.
MusicReader::Options readerOptions(const CoverStore::Options &options)
{
    MusicReader::Options reader;
    reader.program = options.helper;
    reader.maxBytes = options.maxBytes;
    reader.timeoutMilliseconds = options.helperTimeoutMilliseconds;
    return reader;
}

}

CoverStore::CoverStore(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_folder(options.directory, options.keep)
    , m_reader(readerOptions(options))
{
    // Each helper read that ends is answered with found(). No bytes give an empty path. Otherwise
    // the bytes go through store(), which also gives empty when they are no picture or can't be
    // kept.
    connect(&m_reader, &MusicReader::done, this, [this](quint64 request, const QByteArray &bytes) {
        Q_EMIT found(request, bytes.isEmpty() ? QString() : store(bytes));
    });
}

CoverStore::~CoverStore()
{
    // Each reply is disconnected before it is aborted, so that the finished signal from the abort
    // never reaches finish() on a store that is being destroyed.
    for (QNetworkReply *reply : std::as_const(m_fetching)) {
        reply->disconnect(this);
        reply->abort();
    }
}

QString CoverStore::defaultDirectory()
{
    return CoverFolder::defaultDirectory(QStringLiteral("velorin-mpris"));
}

QString CoverStore::open()
{
    const QString error = m_folder.open();
    // The helper is started ahead of need only when the folder opened. On an error, no reader is
    // warmed up.
    if (error.isEmpty())
        m_reader.warmUp();
    return error;
}

CoverStore::Lookup CoverStore::lookUp(const QString &artUrl, const QString &trackUrl)
{
    // Without an open folder every lookup ends at once with no cover and request 0, so found()
    // never follows.
    if (!m_folder.isOpen())
        return { 0, QString() };
    const CoverLookup::ArtSource art = CoverLookup::resolve(artUrl);
    switch (art.kind) {
    case CoverLookup::ArtSource::Kind::Network: {
        // Nothing local is looked for then: the player's picture is the one it chose.
        QString known;
        // The first lookup of an https URL returns an empty path and starts a fetch, and fetched()
        // follows. A later lookup gets the remembered file for as long as the folder still holds
        // it. With the network off, known stays empty.
        if (m_options.allowsNetwork) {
            known = m_fetchedFiles.value(artUrl);
            if (known.isEmpty() || !m_folder.holds(known)) {
                known.clear();
                fetch(artUrl);
            }
        }
        return { 0, known };
    }
    case CoverLookup::ArtSource::Kind::Data:
        // A data: URL that fails to decode or to be stored falls through to the reader, as a
        // missing art URL does.
        if (const auto bytes = CoverLookup::decodeData(artUrl, m_options.maxBytes)) {
            if (const QString path = store(*bytes); !path.isEmpty())
                return { 0, path };
        }
        break;
    case CoverLookup::ArtSource::Kind::File:
    case CoverLookup::ArtSource::Kind::None:
        break;
    }
    const QString track = CoverLookup::localPath(trackUrl);
    const QString artPath = art.kind == CoverLookup::ArtSource::Kind::File ? art.path : QString();
    if (artPath.isEmpty() && track.isEmpty())
        return { 0, QString() };
    // A request number with no path tells the caller to wait for found().
    return { m_reader.read(artPath, track), std::nullopt };
}

QString CoverStore::store(const QByteArray &bytes)
{
    const QString path = m_folder.store(bytes);
    if (path.isEmpty())
        qCDebug(lcMpris, "a cover of %lld bytes is no picture or can't be kept: dropped",
                qlonglong(bytes.size()));
    // A fetched cover whose file has gone is fetched again.
    m_fetchedFiles.removeIf([this](const auto &entry) { return !m_folder.holds(entry.value()); });
    return path;
}

void CoverStore::fetch(const QString &url)
{
    // Only one fetch runs per URL: a second lookUp while the first is in flight starts nothing,
    // and a single fetched() answers both.
    if (m_fetching.contains(url))
        return;
    // The manager is made on first need, so a store that never sees http(s) art never creates one.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request { QUrl(url) };
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(m_options.maxRedirects);
    request.setTransferTimeout(m_options.timeoutMilliseconds);
    QNetworkReply *reply = m_network->get(request);
    m_fetching.insert(url, reply);

    // The transfer timeout only notices silence; a server that trickles is cut off here.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(m_options.timeoutMilliseconds);
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [this, reply](qint64 received, qint64 total) {
                // Either the bytes received or the announced total above maxBytes stops the
                // transfer early.
                if (received > m_options.maxBytes || total > m_options.maxBytes)
                    reply->abort();
            });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] { finish(reply, url); });
}

void CoverStore::finish(QNetworkReply *reply, const QString &url)
{
    // deleteLater, because the reply is still emitting finished.
    reply->deleteLater();
    m_fetching.remove(url);
    QString path;
    const int statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && statusCode >= 200 && statusCode < 300) {
        // Reading one byte past the cap tells an oversized body apart from a full one. With
        // maxBytes 100, a 101-byte read is dropped.
        const QByteArray bytes = reply->read(m_options.maxBytes + 1);
        if (!bytes.isEmpty() && bytes.size() <= m_options.maxBytes)
            path = store(bytes);
    }
    if (!path.isEmpty())
        m_fetchedFiles.insert(url, path);
    // A failure emits an empty path and records nothing, so the next lookUp of this URL tries
    // again.
    Q_EMIT fetched(url, path);
}
