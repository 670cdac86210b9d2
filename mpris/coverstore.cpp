// SPDX-License-Identifier: MIT
#include "coverstore.h"

#include "coverlookup.h"
#include "mprislog.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTemporaryFile>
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
    QRandomGenerator::system()->fillRange(m_nameKeys, 2);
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

std::optional<QString> CoverStore::coverAtOnce(const QString &artUrl, const QString &trackUrl)
{
    if (!m_isOpen || (artUrl.isEmpty() && trackUrl.isEmpty()))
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
    if (!CoverLookup::isPicture(bytes)) {
        qCDebug(lcMpris, "a cover of %lld bytes is no picture: dropped", qlonglong(bytes.size()));
        return {};
    }
    // Named by content, so that the same cover (an album's tracks) is one file under one path.
    // A keyed hash of 128 bits, since a cryptographic one costs about a hundred times as much on
    // this thread (milliseconds for a large cover). Two covers under one name would show the
    // first of them: with keys drawn at random for each run, chance won't do it, and a picture
    // crafted for it would have to know this run's keys.
    const size_t first = qHashBits(bytes.constData(), size_t(bytes.size()), m_nameKeys[0]);
    const size_t second = qHashBits(bytes.constData(), size_t(bytes.size()), m_nameKeys[1]);
    const QString name = QStringLiteral("cover-%1%2-%3")
                             .arg(quint64(first), 16, 16, QLatin1Char('0'))
                             .arg(quint64(second), 16, 16, QLatin1Char('0'))
                             .arg(bytes.size());
    const QString path = m_options.directory + QLatin1Char('/') + name;
    m_files.removeAll(path);
    if (!QFile::exists(path)) {
        // Whole before it has its name (an unnamed file linked in, or a hidden one renamed), so
        // the saver never sees half a picture. Not synced to the disk, which would hold this
        // thread for milliseconds: the folder goes with the bridge, and is in memory as a rule.
        QTemporaryFile file(m_options.directory + QStringLiteral("/.cover-XXXXXX"));
        if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()
            || !file.rename(path))
            return {};
        file.setAutoRemove(false);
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
