// SPDX-License-Identifier: MIT
#include "coverstore.h"

#include "coverlookup.h"
#include "mprislog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(const QString &what)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// Makes path with mode 0700 when missing; refuses a link, a non-folder or another user's folder,
// and narrows a folder of ours that others may enter.
QString ownFolder(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return systemError(QStringLiteral("cannot make ") + path);
    struct stat info = {};
    if (::lstat(name.constData(), &info) != 0)
        return systemError(path);
    if (!S_ISDIR(info.st_mode))
        return path + QStringLiteral(" is not a folder");
    if (info.st_uid != ::geteuid())
        return path + QStringLiteral(" belongs to another user");
    if ((info.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0)
        return systemError(QStringLiteral("cannot restrict ") + path);
    return {};
}

}

CoverStore::CoverStore(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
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
    if (m_isOpen)
        QDir(m_options.directory).removeRecursively();
}

QString CoverStore::defaultDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/velorin-mpris");
    return QDir::tempPath() + QStringLiteral("/velorin-mpris-%1").arg(::geteuid());
}

QString CoverStore::open()
{
    if (const QString error = ownFolder(m_options.directory); !error.isEmpty())
        return error;
    m_isOpen = true;
    return {};
}

quint64 CoverStore::lookUp(const QString &artUrl, const QString &trackUrl)
{
    const quint64 request = ++m_requests;
    if (!m_isOpen || (artUrl.isEmpty() && trackUrl.isEmpty())) {
        QMetaObject::invokeMethod(
            this, [this, request] { Q_EMIT found(request, QString()); }, Qt::QueuedConnection);
        return request;
    }
    if (CoverLookup::resolve(artUrl).kind == CoverLookup::ArtSource::Kind::Network) {
        QString known;
        if (m_options.allowsNetwork) {
            known = m_fetchedFiles.value(artUrl);
            if (known.isEmpty() || !QFile::exists(known)) {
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
        const QByteArray bytes = CoverLookup::find(artUrl, trackUrl, maxBytes);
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
    if (!CoverLookup::isPicture(bytes)) {
        qCDebug(lcMpris, "a cover of %lld bytes is no picture: dropped", qlonglong(bytes.size()));
        return {};
    }
    const QString name
        = QStringLiteral("cover-")
        + QString::fromLatin1(
              QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32));
    const QString path = m_options.directory + QLatin1Char('/') + name;
    m_files.removeAll(path);
    if (!QFile::exists(path)) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            return {};
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }
    m_files.append(path);
    while (m_files.size() > std::max(1, m_options.keep)) {
        const QString oldest = m_files.takeFirst();
        QFile::remove(oldest);
        for (auto it = m_fetchedFiles.begin(); it != m_fetchedFiles.end();) {
            if (it.value() == oldest)
                it = m_fetchedFiles.erase(it);
            else
                ++it;
        }
    }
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
