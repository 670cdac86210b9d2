// SPDX-License-Identifier: MIT
#include "musiccover.h"

#include "embeddedpicture.h"
#include "localfile.h"
#include "picturecontent.h"

#include <QDir>
#include <QFileInfo>

#include <array>
#include <optional>

namespace MusicCover {

namespace {

constexpr std::array<QLatin1String, 4> BesideNames
    = { QLatin1String("cover"), QLatin1String("folder"), QLatin1String("front"),
        QLatin1String("album") };
constexpr std::array<QLatin1String, 4> BesideEndings
    = { QLatin1String("jpg"), QLatin1String("jpeg"), QLatin1String("png"), QLatin1String("webp") };

// The bytes of the regular file at path, if they are a picture.
QByteArray pictureFile(LocalFile &file, qint64 maxBytes)
{
    const std::optional<QByteArray> bytes = file.readAll(maxBytes);
    return bytes && PictureContent::isPicture(*bytes) ? *bytes : QByteArray();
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

// The first cover file beside the music file at trackPath that is a picture (step 3 above).
QByteArray pictureBeside(const QString &trackPath, qint64 maxBytes)
{
    const QDir folder = QFileInfo(trackPath).dir();
    QStringList filters;
    for (const QLatin1String name : BesideNames)
        filters.append(name + QLatin1String(".*"));
    // Name filters match in any letter case unless told otherwise.
    const QStringList candidates
        = besideCandidates(folder.entryList(filters, QDir::Files | QDir::Hidden, QDir::Name));
    for (const QString &name : candidates) {
        LocalFile file(folder.filePath(name));
        const QByteArray bytes = pictureFile(file, maxBytes);
        if (!bytes.isEmpty())
            return bytes;
    }
    return {};
}

// Opens one of the two named files as watch allows; nothing when it is left unread.
std::optional<MusicWire::Stamp> open(const Watch &watch, MusicWire::File which,
                                     std::optional<LocalFile> *file, const QString &path)
{
    if (watch.opening && !watch.opening(which))
        return std::nullopt;
    file->emplace(path);
    const MusicWire::Stamp stamp { (*file)->size(), (*file)->modified() };
    if (!(*file)->isOpen() || (watch.opened && !watch.opened(which, stamp))) {
        file->reset();
        return std::nullopt;
    }
    return stamp;
}

}

Found find(const QString &artPath, const QString &trackPath, qint64 maxBytes, const Watch &watch)
{
    QString reason = QStringLiteral("no picture named, inside or beside");
    if (!artPath.isEmpty()) {
        std::optional<LocalFile> art;
        if (open(watch, MusicWire::File::Art, &art, artPath)) {
            if (QByteArray bytes = pictureFile(*art, maxBytes); !bytes.isEmpty())
                return { bytes, {} };
            reason = QStringLiteral("the art file is no picture, or too large");
        } else {
            reason = QStringLiteral("the art file is missing or left unread");
        }
    }
    if (trackPath.isEmpty())
        return { {}, reason };
    std::optional<LocalFile> music;
    if (!open(watch, MusicWire::File::Track, &music, trackPath))
        return { {}, QStringLiteral("the music file is missing or left unread") };
    if (QByteArray embedded = EmbeddedPicture::fromFile(*music, maxBytes);
        PictureContent::isPicture(embedded))
        return { embedded, {} };
    music.reset();
    if (QByteArray beside = pictureBeside(trackPath, maxBytes); !beside.isEmpty())
        return { beside, {} };
    return { {}, reason };
}

} // namespace MusicCover
