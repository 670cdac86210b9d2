// SPDX-License-Identifier: MIT
// Fuzz target: any bytes as an MPRIS player's Metadata map, of any key and value type, through the
// bridge's reading of it to the "playing" message. Reading never fails a track, and the message
// always reads back, field for field, as the item it was written from.
#include "playermessages.h"
#include "trackdata.h"
#include "trackitem.h"

#include <QDBusObjectPath>
#include <QDBusVariant>

#include <cstdlib>
#include <cstring>

namespace {

// Aborting turns a broken property into a crash, which is how the fuzzing engine records the input
// that caused it.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A key byte from 0 to 8 picks one of these nine names. Any other key byte goes in as its decimal
// text, so 200 becomes "200".
const char *const Keys[]
    = { "mpris:trackid", "xesam:title",  "xesam:album", "xesam:artist",    "xesam:albumArtist",
        "mpris:length",  "mpris:artUrl", "xesam:url",   "xesam:userRating" };

// The input, read a piece at a time; past its end every read is empty or zero.
class Input
{
public:
    Input(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    { }
    bool atEnd() const { return m_at >= m_size; }
    uint8_t byte() { return atEnd() ? 0 : m_data[m_at++]; }
    QByteArray bytes(size_t count)
    {
        // The inner min keeps the subtraction from wrapping. A count larger than what is left is
        // cut down, and once the input is exhausted the result is empty.
        count = std::min(count, m_size - std::min(m_at, m_size));
        const QByteArray read(reinterpret_cast<const char *>(m_data + m_at), qsizetype(count));
        m_at += count;
        return read;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Only the first sizeof(Number) bytes are copied, in machine byte order. Missing bytes stay zero,
// so an empty payload gives 0 and a two-byte payload fills only part of a double.
template<typename Number> Number number(const QByteArray &bytes)
{
    Number value {};
    std::memcpy(&value, bytes.constData(), std::min(sizeof value, size_t(bytes.size())));
    return value;
}

QVariant value(uint8_t type, const QByteArray &payload)
{
    const QString text = QString::fromUtf8(payload);
    // Only the remainder chooses the shape; bits 0x80 and 0x40 are reused later for wrapping. For
    // example, type 0x8D (141) leaves 141 % 13 = 11, a one-entry map, and it is then wrapped once.
    switch (type % 13) {
    case 0:
        return text;
    case 1:
        // Splitting on NUL always yields at least one element, so an empty payload gives a list
        // holding one empty string.
        return text.split(QLatin1Char('\0'));
    case 2: {
        QVariantList list;
        for (const QString &part : text.split(QLatin1Char('\0')))
            list.append(QVariant::fromValue(QDBusVariant(part)));
        return list;
    }
    case 3:
        return QVariant::fromValue(QDBusObjectPath(text));
    case 4:
        return number<qlonglong>(payload);
    case 5:
        return number<qulonglong>(payload);
    case 6:
        return number<int>(payload);
    case 7:
        return number<uint>(payload);
    case 8:
        return number<double>(payload);
    case 9:
        return bool(number<uint8_t>(payload));
    case 10:
        return payload;
    case 11:
        return QVariantMap { { text, text } };
    default:
        return number<short>(payload);
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input input(data, size);
    QVariantMap metadata;
    // Each record is a key byte, a type byte, a length byte, and at most 255 payload bytes. A
    // record cut off at the end still goes in, with zeros and an empty payload.
    while (!input.atEnd()) {
        const uint8_t key = input.byte();
        const uint8_t type = input.byte();
        const QByteArray payload = input.bytes(input.byte());
        QVariant read = value(type, payload);
        // Values come wrapped in a variant, now and then twice.
        if (type & 0x80)
            read = QVariant::fromValue(QDBusVariant(read));
        if (type & 0x40)
            read = QVariant::fromValue(QDBusVariant(read));
        const size_t count = sizeof Keys / sizeof *Keys;
        // A repeated key replaces the earlier value, so only the last record for each key counts.
        metadata.insert(key < count ? QLatin1String(Keys[key]) : QString::number(key), read);
    }

    const Track track = TrackData::fromMetadata(metadata);
    const PlayerMessages::Item item = TrackItem::fromTrack(track, QStringLiteral("/covers/c"));
    check(PlayerMessages::isWritable(item));
    check(!track.lengthMicroseconds || *track.lengthMicroseconds > 0);

    // The item's "playing" message is handled as if it came from the device. The checks below
    // compare each displayed field against the item it was written from.
    const auto effects = PlayerMessages::handle(PlayerMessages::ReceiveDevice,
                                                PlayerMessages::playingMessage(item));
    const auto shown = [&](PlayerMessages::Field field) {
        for (const PlayerMessages::Effect &effect : effects) {
            if (effect.kind == PlayerMessages::Effect::Kind::SetText && effect.field == field)
                return effect.text;
        }
        return QStringLiteral("<missing>");
    };
    // The expected text has each '&' doubled, because that is how SetText effects carry it.
    check(shown(PlayerMessages::Field::Title) == PlayerMessages::doubleAmpersands(item.title));
    check(shown(PlayerMessages::Field::Album) == PlayerMessages::doubleAmpersands(item.album));
    check(shown(PlayerMessages::Field::Artist) == PlayerMessages::doubleAmpersands(item.artist));
    check(shown(PlayerMessages::Field::TotalTime)
          == PlayerMessages::doubleAmpersands(item.totalTime));
    return 0;
}
