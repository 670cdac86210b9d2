// SPDX-License-Identifier: MIT
#include "trackdata.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QUrl>

#include <cmath>
#include <limits>

namespace TrackData {

namespace {

// Strips any number of nested D-Bus variant layers until a plain value is left.
QVariant unwrapped(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

QString text(const QVariantMap &metadata, const char *key)
{
    const QVariant value = unwrapped(metadata.value(QLatin1String(key)));
    // Any type other than a string reads as missing.
    return value.metaType() == QMetaType::fromType<QString>() ? value.toString() : QString();
}

// Accepts a single string, a QStringList, a list of variants (keeping only its string elements) or
// a still-marshalled D-Bus "as" array. Anything else gives an empty list.
QStringList texts(const QVariant &raw)
{
    const QVariant value = unwrapped(raw);
    const QMetaType type = value.metaType();
    if (type == QMetaType::fromType<QString>())
        return { value.toString() };
    if (type == QMetaType::fromType<QStringList>())
        return value.toStringList();
    if (type == QMetaType::fromType<QVariantList>()) {
        QStringList list;
        for (const QVariant &element : value.toList()) {
            const QVariant inner = unwrapped(element);
            if (inner.metaType() == QMetaType::fromType<QString>())
                list.append(inner.toString());
        }
        return list;
    }
    if (type == QMetaType::fromType<QDBusArgument>()) {
        const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
        // A marshalled argument of any other signature is left undecoded and reads as no names.
        if (argument.currentSignature() == QLatin1String("as"))
            return qdbus_cast<QStringList>(argument);
    }
    return {};
}

QString joinedNames(const QVariant &value)
{
    QStringList names = texts(value);
    // Empty names are dropped before joining, so {"A", "", "B"} gives "A, B".
    names.removeAll(QString());
    return names.join(QStringLiteral(", "));
}

}

std::optional<qint64> microseconds(const QVariant &raw)
{
    const QVariant value = unwrapped(raw);
    switch (value.metaType().id()) {
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        // Signed types and the smaller unsigned ones always fit in qint64 and widen as they are.
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        // Values above the qint64 maximum saturate to it rather than wrap.
        return number > qulonglong(std::numeric_limits<qint64>::max())
            ? std::numeric_limits<qint64>::max()
            : qint64(number);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        if (!std::isfinite(number))
            return std::nullopt;
        // 2^63 itself is out of range for qint64; the next double below it is not.
        constexpr double Limit = 9.2233720368547748e18;
        // After clamping, the conversion truncates toward zero, so 1500000.7 gives 1500000.
        return qint64(std::clamp(number, -Limit, Limit));
    }
    default:
        return std::nullopt;
    }
}

QString fileName(const QString &url)
{
    const QUrl parsed(url);
    QString name = parsed.isValid() ? parsed.fileName(QUrl::FullyDecoded) : QString();
    if (name.isEmpty() && !parsed.isValid())
        name = url.section(QLatin1Char('/'), -1);
    return name;
}

Track fromMetadata(const QVariantMap &metadata)
{
    Track track;
    const QVariant id = unwrapped(metadata.value(QStringLiteral("mpris:trackid")));
    if (id.metaType() == QMetaType::fromType<QDBusObjectPath>())
        track.id = qvariant_cast<QDBusObjectPath>(id).path();
    else if (id.metaType() == QMetaType::fromType<QString>())
        track.id = id.toString();
    track.url = text(metadata, "xesam:url");
    track.title = text(metadata, "xesam:title");
    // mpv's title is the file's name until it has read the tags: a stand-in, as none is.
    const QString name = fileName(track.url);
    // This is worked out before the title is replaced by the file name, so a title that was blank
    // or equal to the file name both count as not the player's own.
    track.hasOwnTitle = !track.title.trimmed().isEmpty() && track.title != name;
    if (track.title.trimmed().isEmpty())
        track.title = name;
    track.album = text(metadata, "xesam:album");
    track.artist = joinedNames(metadata.value(QStringLiteral("xesam:artist")));
    if (track.artist.isEmpty())
        track.artist = joinedNames(metadata.value(QStringLiteral("xesam:albumArtist")));
    const auto length = microseconds(metadata.value(QStringLiteral("mpris:length")));
    // A length of zero or less, or one of an unreadable type, leaves the track without a length.
    if (length && *length > 0)
        track.lengthMicroseconds = length;
    track.artUrl = text(metadata, "mpris:artUrl");
    return track;
}

}
