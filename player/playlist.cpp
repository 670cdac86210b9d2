// SPDX-License-Identifier: MIT
#include "playlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

namespace {

constexpr qsizetype MaxMessageBytes = 65536;

const QString Kind = QStringLiteral("kind");
const QString Title = QStringLiteral("title");
const QString CdTitle = QStringLiteral("cdTitle");
const QString Artist = QStringLiteral("artist");
const QString Length = QStringLiteral("length");
const QString Picture = QStringLiteral("picture");

QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// Reads one item; returns an error text (without the file and item prefix) or an empty string.
QString readItem(const QJsonValue &value, const QDir &base, PlaylistItem *out)
{
    if (!value.isObject())
        return QStringLiteral("must be an object");
    const QJsonObject object = value.toObject();
    // Any key not in the list fails the item, so a misspelt field name is reported instead of
    // ignored.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!QStringList { Kind, Title, CdTitle, Artist, Length, Picture }.contains(it.key()))
            return QStringLiteral("unknown field ") + quoted(it.key());
    }

    // A missing or non-text "kind" reads as empty and fails the check below.
    const QString kind = object.value(Kind).toString();
    if (kind != QLatin1String("track") && kind != QLatin1String("cd"))
        return QStringLiteral("\"kind\" must be \"track\" or \"cd\"");
    const bool isWholeCd = kind == QLatin1String("cd");

    // A field that is absent stays empty. Index i of texts matches names[i].
    QString texts[4]; // title, cdTitle, artist, picture
    const QString *names[4] = { &Title, &CdTitle, &Artist, &Picture };
    for (int i = 0; i < 4; ++i) {
        const QJsonValue field = object.value(*names[i]);
        if (field.isUndefined())
            continue;
        if (!field.isString())
            return quoted(*names[i]) + QStringLiteral(" must be text");
        texts[i] = field.toString();
        // The same rule the writers keep, one field at a time so that the error can name it.
        PlayerMessages::Item probe;
        probe.title = texts[i];
        if (!PlayerMessages::isWritable(probe))
            return quoted(*names[i])
                + QStringLiteral(" must not hold the three characters \",\" nor end in \",");
    }

    PlayerMessages::Item &item = out->item;
    item.isWholeCd = isWholeCd;
    item.album = texts[1];
    item.artist = texts[2];
    if (isWholeCd) {
        if (item.album.isEmpty())
            return QStringLiteral("\"cdTitle\" must not be empty for a cd");
        // A whole CD shows its own title where a track shows the track's.
        item.title = texts[0].isEmpty() ? item.album : texts[0];
    } else {
        if (texts[0].isEmpty())
            return QStringLiteral("\"title\" must not be empty for a track");
        item.title = texts[0];
    }
    if (!texts[3].isEmpty())
        item.picturePath = QDir::cleanPath(base.absoluteFilePath(texts[3]));

    // A missing "length" reads as empty text, which parseTime rejects; "0:00" parses but is
    // refused as not above 0.
    const std::optional<int> length = parseTime(object.value(Length).toString());
    if (!length || *length <= 0)
        return QStringLiteral("\"length\" must be a time above 0:00 such as \"4:05\" or "
                              "\"1:02:30\"");
    out->lengthSeconds = *length;
    item.totalTime = formatTime(*length);

    // The largest position gives the widest number in the message, so if this fits, the item fits
    // at every position.
    const QString longest = PlayerMessages::itemMessage(std::numeric_limits<qint32>::max(), item);
    // Measured in UTF-8 bytes, where letters beyond ASCII take more than one byte each.
    if (longest.toUtf8().size() > MaxMessageBytes)
        return QStringLiteral("too long for one message (65,536 bytes)");
    return QString();
}

}

QString formatTime(int seconds)
{
    return PlayerMessages::timeText(seconds);
}

std::optional<int> parseTime(const QString &text)
{
    // At most 99:59:59 in the strict form: it fits an int.
    const auto seconds = PlayerMessages::secondsOf(text, PlayerMessages::TimeForm::Strict);
    // The strict form caps the value at 99:59:59, so narrowing to int never loses anything.
    return seconds ? std::optional<int>(int(*seconds)) : std::nullopt;
}

PlaylistResult parsePlaylist(const QByteArray &json, const QString &fileName)
{
    const auto failed = [&](const QString &text) {
        return PlaylistResult { {}, fileName + QStringLiteral(": ") + text };
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return failed(QStringLiteral("not JSON: %1 at byte %2")
                          .arg(parseError.errorString())
                          .arg(parseError.offset));
    if (!document.isObject())
        return failed(QStringLiteral("must be an object with \"items\""));
    const QJsonObject top = document.object();
    for (auto it = top.begin(); it != top.end(); ++it) {
        if (it.key() != QLatin1String("items"))
            return failed(QStringLiteral("unknown field ") + quoted(it.key()));
    }
    // A missing or non-array "items" becomes an empty array and gets the same error as an empty
    // list.
    const QJsonArray array = top.value(QLatin1String("items")).toArray();
    if (array.isEmpty())
        return failed(QStringLiteral("\"items\" must be a list of at least one item"));

    const QDir base = QFileInfo(fileName).absoluteDir();
    PlaylistResult result;
    // Stops at the first bad item. The message counts items from 1, so index 0 is reported as
    // "item 1".
    for (qsizetype i = 0; i < array.size(); ++i) {
        PlaylistItem item;
        const QString error = readItem(array.at(i), base, &item);
        if (!error.isEmpty())
            return failed(QStringLiteral("item %1: %2").arg(i + 1).arg(error));
        result.items.push_back(std::move(item));
    }
    return result;
}

PlaylistResult readPlaylist(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return { {}, path + QStringLiteral(": cannot read: ") + file.errorString() };
    PlaylistResult result = parsePlaylist(file.readAll(), path);
    // The loop stops at the first unreadable picture, because the error makes isOk() false.
    for (std::size_t i = 0; result.isOk() && i < result.items.size(); ++i) {
        const QString &picture = result.items[i].item.picturePath;
        const QFileInfo info(picture);
        // An empty picture is allowed and means the item has no cover.
        if (!picture.isEmpty() && (!info.isFile() || !info.isReadable()))
            result = { {},
                       QStringLiteral("%1: item %2: \"picture\" names no readable file: %3")
                           .arg(path)
                           .arg(i + 1)
                           .arg(picture) };
    }
    return result;
}
