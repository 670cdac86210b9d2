// SPDX-License-Identifier: MIT
#include "coverstore.h"

#include "coverlookup.h"
#include "mprislog.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

CoverStore::CoverStore(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_folder(options.directory, options.keep)
{
    m_readers.setMaxThreadCount(1);
}

CoverStore::~CoverStore()
{
    m_readers.waitForDone();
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
    return m_folder.open();
}

std::optional<QString> CoverStore::coverAtOnce(const QString &artUrl, const QString &trackUrl)
{
    if (!m_folder.isOpen() || (artUrl.isEmpty() && trackUrl.isEmpty()))
        return QString();
    if (CoverLookup::resolve(artUrl).kind == CoverLookup::ArtSource::Kind::Network)
        return std::nullopt;
    // The track's file has just been opened by the player, so its tags are usually cached, and
    // so is a cover file it names, or one beside it that an earlier track of the folder found.
    // Nothing in this waits for a disk or a server, and it reads a bounded amount (LocalFile): the
    // caller's event loop is held up for no longer than copying the cover takes. What would wait is
    // left to lookUp() and the worker.
    const CoverLookup::Found cached = CoverLookup::find(artUrl, trackUrl, m_options.maxBytes,
                                                        LocalFile::Access::CachedOnly, &m_folders);
    if (cached.wouldWait)
        return std::nullopt;
    return cached.bytes.isEmpty() ? QString() : store(cached.bytes);
}

quint64 CoverStore::lookUp(const QString &artUrl, const QString &trackUrl)
{
    const quint64 request = ++m_requests;
    if (!m_folder.isOpen() || (artUrl.isEmpty() && trackUrl.isEmpty())) {
        QMetaObject::invokeMethod(
            this, [this, request] { Q_EMIT found(request, QString()); }, Qt::QueuedConnection);
        return request;
    }
    if (CoverLookup::resolve(artUrl).kind == CoverLookup::ArtSource::Kind::Network) {
        QString known;
        if (m_options.allowsNetwork) {
            known = m_fetchedFiles.value(artUrl);
            if (known.isEmpty() || !m_folder.holds(known)) {
                known.clear();
                fetch(artUrl);
            }
        }
        QMetaObject::invokeMethod(
            this, [this, request, known] { Q_EMIT found(request, known); }, Qt::QueuedConnection);
        return request;
    }
    const qint64 maxBytes = m_options.maxBytes;
    m_readers.start([this, request, artUrl, trackUrl, maxBytes] {
        const QByteArray bytes
            = CoverLookup::find(artUrl, trackUrl, maxBytes, LocalFile::Access::MayWait, &m_folders)
                  .bytes;
        // Back on the store's thread; the destructor waits for this task, so the store is there.
        QMetaObject::invokeMethod(
            this,
            [this, request, bytes] {
                Q_EMIT found(request, bytes.isEmpty() ? QString() : store(bytes));
            },
            Qt::QueuedConnection);
    });
    return request;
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
    if (m_fetching.contains(url))
        return;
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
                if (received > m_options.maxBytes || total > m_options.maxBytes)
                    reply->abort();
            });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] { finish(reply, url); });
}

void CoverStore::finish(QNetworkReply *reply, const QString &url)
{
    reply->deleteLater();
    m_fetching.remove(url);
    QString path;
    const int statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && statusCode >= 200 && statusCode < 300) {
        const QByteArray bytes = reply->read(m_options.maxBytes + 1);
        if (!bytes.isEmpty() && bytes.size() <= m_options.maxBytes)
            path = store(bytes);
    }
    if (!path.isEmpty())
        m_fetchedFiles.insert(url, path);
    Q_EMIT fetched(url, path);
}
