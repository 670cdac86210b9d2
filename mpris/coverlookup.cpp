// SPDX-License-Identifier: MIT
#include "coverlookup.h"

#include "embeddedpicture.h"
#include "foldercovers.h"
#include "picturecontent.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <array>

namespace CoverLookup {

namespace {

constexpr std::array<QLatin1String, 4> BesideNames
    = { QLatin1String("cover"), QLatin1String("folder"), QLatin1String("front"),
        QLatin1String("album") };
constexpr std::array<QLatin1String, 4> BesideEndings
    = { QLatin1String("jpg"), QLatin1String("jpeg"), QLatin1String("png"), QLatin1String("webp") };

// The local file a file:// URL names; empty for any other URL.
QString localPath(const QString &url)
{
    const QUrl parsed(url);
    if (parsed.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0
        || !parsed.isLocalFile())
        return {};
    return parsed.toLocalFile();
}

}

ArtSource resolve(const QString &artUrl)
{
    if (artUrl.isEmpty())
        return {};
    if (artUrl.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return { ArtSource::Kind::Data, {} };
    const QUrl parsed(artUrl);
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("file")) {
        const QString path = localPath(artUrl);
        return path.isEmpty() ? ArtSource() : ArtSource { ArtSource::Kind::File, path };
    }
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !parsed.host().isEmpty())
        return { ArtSource::Kind::Network, {} };
    return {};
}

namespace {

// The bytes of the regular file at path, if they are a picture.
QByteArray pictureFile(const QString &path, qint64 maxBytes, LocalFile::Access access,
                       bool *wouldWait)
{
    LocalFile file(path, access);
    const std::optional<QByteArray> bytes = file.readAll(maxBytes);
    *wouldWait = file.wouldWait();
    return bytes && !*wouldWait && PictureContent::isPicture(*bytes) ? *bytes : QByteArray();
}

// The first of the files named in folder that is a picture (step 3 above); empty when none is.
// Found::wouldWait when reading one of them would wait.
Found firstPicture(const QDir &folder, const QStringList &names, qint64 maxBytes,
                   LocalFile::Access access)
{
    Found found;
    for (const QString &name : names) {
        found.bytes = pictureFile(folder.filePath(name), maxBytes, access, &found.wouldWait);
        if (found.wouldWait || !found.bytes.isEmpty())
            return found;
    }
    return found;
}

// The cover files of a folder's listing, in the order they are tried.
QStringList besideCandidates(const QStringList &files)
{
    QStringList candidates;
    for (const QLatin1String name : BesideNames) {
        for (const QLatin1String ending : BesideEndings) {
            const QString wanted = name + QLatin1Char('.') + ending;
            for (const QString &file : files) {
                if (file.compare(wanted, Qt::CaseInsensitive) == 0)
                    candidates.append(file);
            }
        }
    }
    return candidates;
}

// A cover file beside the music file at trackPath (step 3 above). Listing the folder always
// waits; for Access::CachedOnly only a listing that folders recorded, with the folder unchanged
// since, is used. The listing done here is recorded there.
Found pictureBeside(const QString &trackPath, qint64 maxBytes, LocalFile::Access access,
                    FolderCovers *folders)
{
    const QDir folder = QFileInfo(trackPath).dir();
    const QString path = folder.path();
    if (access == LocalFile::Access::CachedOnly) {
        const std::optional<LocalFile::FolderStamp> stamp = LocalFile::folderStamp(path, access);
        const std::optional<QStringList> names
            = stamp && folders ? folders->names(path, *stamp) : std::nullopt;
        if (!names)
            return { {}, true };
        return firstPicture(folder, *names, maxBytes, access);
    }
    // Stamped before it is listed: a change while listing leaves a stamp the folder no longer
    // has, and the next lookup lists it again.
    const std::optional<LocalFile::FolderStamp> stamp = LocalFile::folderStamp(path, access);
    QStringList filters;
    for (const QLatin1String name : BesideNames)
        filters.append(name + QLatin1String(".*"));
    // Name filters match in any letter case unless told otherwise.
    const QStringList candidates
        = besideCandidates(folder.entryList(filters, QDir::Files | QDir::Hidden, QDir::Name));
    if (stamp && folders) {
        // One of each name and ending; a folder with more (the same names in other letter cases)
        // is listed each time rather than read through on the bridge's thread.
        constexpr qsizetype MostNames = 16;
        if (candidates.size() <= MostNames)
            folders->record(path, *stamp, candidates, QDateTime::currentSecsSinceEpoch());
    }
    return firstPicture(folder, candidates, maxBytes, access);
}

}

Found find(const QString &artUrl, const QString &trackUrl, qint64 maxBytes,
           LocalFile::Access access, FolderCovers *folders)
{
    const ArtSource art = resolve(artUrl);
    switch (art.kind) {
    case ArtSource::Kind::Network:
        return {};
    case ArtSource::Kind::File: {
        Found found;
        found.bytes = pictureFile(art.path, maxBytes, access, &found.wouldWait);
        if (found.wouldWait || !found.bytes.isEmpty())
            return found;
        break;
    }
    case ArtSource::Kind::Data:
        if (const auto bytes = decodeData(artUrl, maxBytes); bytes && PictureContent::isPicture(*bytes))
            return { *bytes };
        break;
    case ArtSource::Kind::None:
        break;
    }
    const QString track = localPath(trackUrl);
    if (track.isEmpty())
        return {};
    LocalFile music(track, access);
    const QByteArray embedded = EmbeddedPicture::fromFile(music, maxBytes);
    if (music.wouldWait())
        return { {}, true };
    if (PictureContent::isPicture(embedded))
        return { embedded };
    return pictureBeside(track, maxBytes, access, folders);
}

std::optional<QByteArray> decodeData(const QString &url, qint64 maxBytes)
{
    // data:[<media type>][;base64],<data>
    if (!url.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return std::nullopt;
    const qsizetype comma = url.indexOf(QLatin1Char(','));
    if (comma < 0)
        return std::nullopt;
    const QString header = url.mid(5, comma - 5);
    const QByteArray payload = QByteArray::fromPercentEncoding(url.mid(comma + 1).toLatin1());
    QByteArray bytes = payload;
    if (header.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)) {
        auto decoded = QByteArray::fromBase64Encoding(payload.trimmed(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        bytes = *decoded;
    }
    if (bytes.isEmpty() || bytes.size() > maxBytes)
        return std::nullopt;
    return bytes;
}

}
