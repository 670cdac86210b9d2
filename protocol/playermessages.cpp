// SPDX-License-Identifier: MIT
#include "playermessages.h"

#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <cmath>
#include <limits>

namespace PlayerMessages {

namespace {

// A constant, not a QString made at start-up: a message may be written while the program's
// other constants are being made (a caller's own table of messages), and a QString here might not
// exist yet then, so that every field would run into the next.
constexpr QLatin1String Separator("\",\"");

// The text after the first n characters; nothing when the text is shorter than n.
std::optional<QStringView> cut(QStringView text, qsizetype n)
{
    if (text.size() < n)
        return std::nullopt;
    return text.mid(n);
}

// The text without its last character; nothing when it is empty.
std::optional<QStringView> dropLast(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    return text.chopped(1);
}

// Where the first separator in text starts, or -1. The quote that opens it is found with the
// single-character search, which scans a long field many times faster than a search for the
// three characters at once; the rest of the separator is then compared where a quote stands.
qsizetype indexOfSeparator(QStringView text)
{
    for (qsizetype at = text.indexOf(QLatin1Char('"')); at >= 0;
         at = text.indexOf(QLatin1Char('"'), at + 1)) {
        if (text.sliced(at).startsWith(Separator))
            return at;
    }
    return -1;
}

// Splits six fields, each ended by the separator. On success text holds what follows the sixth
// separator.
bool splitSix(QStringView &text, QString (&fields)[6])
{
    for (QString &field : fields) {
        const qsizetype at = indexOfSeparator(text);
        if (at < 0)
            return false;
        field = text.left(at).toString();
        text = text.mid(at + Separator.size());
    }
    return true;
}

// The seven fields in message order, each opened by a quote and closed by a quote.
QString fields(const Item &item)
{
    const QStringList texts = { item.album,
                                item.artist,
                                item.title,
                                item.totalTime,
                                item.picturePath,
                                QString(),
                                item.isWholeCd ? QStringLiteral("0") : QStringLiteral("1") };
    return QLatin1Char('"') + texts.join(Separator) + QLatin1Char('"');
}

Item itemOf(const QString (&fields)[6])
{
    Item item;
    item.album = fields[0];
    item.artist = fields[1];
    item.title = fields[2];
    item.totalTime = fields[3];
    item.picturePath = fields[4];
    return item;
}

std::optional<Message> parseTime(QStringView message)
{
    const auto rest = cut(message, 5);
    if (!rest || rest->contains(QLatin1Char('-')))
        return std::nullopt;
    const auto time = dropLast(*rest);
    if (!time)
        return std::nullopt;
    return Message::time(time->toString());
}

QString writeTime(const Message &message)
{
    return QStringLiteral("time[") + message.elapsed + QLatin1Char(']');
}

std::optional<Message> parsePlaying(QStringView message)
{
    auto rest = cut(message, 9);
    QString texts[6];
    if (!rest || !splitSix(*rest, texts))
        return std::nullopt;
    return Message::playing(itemOf(texts));
}

QString writePlaying(const Message &message)
{
    return QStringLiteral("playing[") + fields(message.item) + QLatin1Char(']');
}

std::optional<Message> parsePointer(QStringView message)
{
    const auto rest = cut(message, 17);
    const auto number = rest ? dropLast(*rest) : std::nullopt;
    const auto position = number ? parsePosition(number->toString()) : std::nullopt;
    if (!position || *position <= 0)
        return std::nullopt;
    // The next item's number must fit the player's 32-bit positions.
    if (*position + 1 > double(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return Message::pointer(qint32(*position));
}

QString writePointer(const Message &message)
{
    return QStringLiteral("playlist_pointer[") + QString::number(message.number) + QLatin1Char(']');
}

std::optional<Message> parseItem(QStringView message)
{
    auto rest = cut(message, 15);
    if (!rest)
        return std::nullopt;
    const qsizetype leading = indexOfSeparator(*rest);
    if (leading < 0)
        return std::nullopt;
    // The leading field is the item's number as the player wrote it; nothing depends on it.
    const qint32 number = rest->left(leading).toInt();
    rest = rest->mid(leading + Separator.size());
    QString texts[6];
    if (!splitSix(*rest, texts))
        return std::nullopt;
    const qsizetype quote = rest->indexOf(QLatin1Char('"'));
    if (quote < 0)
        return std::nullopt;
    Item item = itemOf(texts);
    item.isWholeCd = rest->left(quote) == QLatin1String("0");
    return Message::playlistItem(number, item);
}

QString writeItem(const Message &message)
{
    return QStringLiteral("playlist_item[\"") + QString::number(message.number) + Separator
        + fields(message.item).mid(1) + QLatin1Char(']');
}

std::optional<Message> parseEcho(QStringView)
{
    return Message::echo();
}

QString writeEcho(const Message &)
{
    return EchoRequest;
}

constexpr QLatin1String StateWords[]
    = { QLatin1String("playing"), QLatin1String("paused"), QLatin1String("stopped") };

std::optional<Message> parseState(QStringView message)
{
    const auto rest = cut(message, 6);
    if (!rest || !rest->endsWith(QLatin1Char(']')))
        return std::nullopt;
    const QStringView word = rest->chopped(1);
    for (int i = 0; i < 3; ++i) {
        if (word == StateWords[i])
            return Message::playbackState(PlaybackState(i));
    }
    return std::nullopt;
}

QString writeState(const Message &message)
{
    return QStringLiteral("state[") + StateWords[int(message.state)] + QLatin1Char(']');
}

// The prefixes in the order the handler has always tested them. "state[" begins with nothing an
// older saver tests, so such a saver ignores the message.
constexpr std::array<Format, 6> Formats = { {
    { Message::Kind::Time, QLatin1String("time"), "[elapsed]", parseTime, writeTime },
    { Message::Kind::Playing, QLatin1String("playing"),
      "[\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\"]", parsePlaying, writePlaying },
    { Message::Kind::Pointer, QLatin1String("playlist_pointer"), "[position]", parsePointer,
      writePointer },
    { Message::Kind::Item, QLatin1String("playlist_item"),
      "[\"number\",\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\"]", parseItem, writeItem },
    { Message::Kind::Echo, QLatin1String("echo[cdjon]"), "", parseEcho, writeEcho },
    { Message::Kind::State, QLatin1String("state["), "playing] | paused] | stopped]", parseState,
      writeState },
} };

Effect setText(Field field, const QString &text)
{
    return { Effect::Kind::SetText, field, text, {} };
}

Effect send(const QString &text)
{
    return { Effect::Kind::Send, Field::Title, text, {} };
}

QString nextUpLine(const Item &item)
{
    const QString album = doubleAmpersands(item.album);
    const QString artist = doubleAmpersands(item.artist);
    QString nextUp;
    if (!item.isWholeCd) {
        nextUp = QStringLiteral("Next: ") + doubleAmpersands(item.title);
        if (!artist.isEmpty())
            nextUp += QStringLiteral(" by ") + artist;
        if (!album.isEmpty())
            nextUp += QStringLiteral(" on ") + album;
    } else {
        nextUp = QStringLiteral("Next: Album ") + album;
        if (!artist.isEmpty())
            nextUp += QStringLiteral(" by ") + artist;
    }
    return nextUp;
}

}

Message Message::time(const QString &elapsed)
{
    Message message;
    message.kind = Kind::Time;
    message.elapsed = elapsed;
    return message;
}

Message Message::playing(const Item &item)
{
    Message message;
    message.kind = Kind::Playing;
    message.item = item;
    return message;
}

Message Message::pointer(qint32 position)
{
    Message message;
    message.kind = Kind::Pointer;
    message.number = position;
    return message;
}

Message Message::playlistItem(qint32 number, const Item &item)
{
    Message message;
    message.kind = Kind::Item;
    message.number = number;
    message.item = item;
    return message;
}

Message Message::echo()
{
    return Message();
}

Message Message::playbackState(PlaybackState state)
{
    Message message;
    message.kind = Kind::State;
    message.state = state;
    return message;
}

const std::array<Format, 6> &formats()
{
    return Formats;
}

const Format &format(Message::Kind kind)
{
    for (const Format &candidate : Formats) {
        if (candidate.kind == kind)
            return candidate;
    }
    Q_UNREACHABLE();
}

std::optional<Message> parse(QStringView message)
{
    for (const Format &candidate : Formats) {
        if (message.startsWith(candidate.prefix))
            return candidate.parse(message);
    }
    return std::nullopt;
}

QString write(const Message &message)
{
    return format(message.kind).write(message);
}

std::vector<Effect> effectsOf(const Message &message)
{
    std::vector<Effect> effects;
    switch (message.kind) {
    case Message::Kind::Time:
        effects.push_back(setText(Field::Time, message.elapsed));
        break;
    case Message::Kind::Playing: {
        // The fields were split before the ampersands are doubled, which gives the same fields
        // (the separator has no "&"), and keeps the picture path as the player sent it: a
        // doubled path names no file.
        const Item &item = message.item;
        effects.push_back(setText(Field::Title, doubleAmpersands(item.title)));
        effects.push_back(setText(Field::Album, doubleAmpersands(item.album)));
        effects.push_back(setText(Field::Artist, doubleAmpersands(item.artist)));
        if (!item.picturePath.isEmpty())
            effects.push_back({ Effect::Kind::LoadPicture, Field::Title, item.picturePath, {} });
        else
            effects.push_back({ Effect::Kind::LoadDefaultPicture, Field::Title, {}, {} });
        effects.push_back(setText(Field::TotalTime, doubleAmpersands(item.totalTime)));
        effects.push_back(setText(Field::NextUp, QString()));
        effects.push_back(setText(Field::Time, QString()));
        effects.push_back(send(PointerRequest));
        break;
    }
    case Message::Kind::Pointer:
        effects.push_back(send(itemRequest(message.number + 1)));
        break;
    case Message::Kind::Item:
        effects.push_back(setText(Field::NextUp, nextUpLine(message.item)));
        break;
    case Message::Kind::Echo:
        effects.push_back({ Effect::Kind::SetEchoSeen, Field::Title, {}, {} });
        break;
    case Message::Kind::State:
        effects.push_back({ Effect::Kind::SetPlaybackState, Field::Title, {}, message.state });
        break;
    }
    return effects;
}

std::vector<Effect> handle(const QString &device, const QString &message)
{
    if (device != ReceiveDevice)
        return {};
    const auto parsed = parse(message);
    if (!parsed)
        return {};
    return effectsOf(*parsed);
}

QString doubleAmpersands(const QString &text)
{
    // The search for one character is several times faster than counting them, and most texts
    // hold no "&".
    if (!text.contains(QLatin1Char('&')))
        return text;
    const qsizetype count = text.count(QLatin1Char('&'));
    // Written in place into a string of its final size: appending character by character costs
    // several times more over a 64 KiB field.
    QString doubled(text.size() + count, Qt::Uninitialized);
    QChar *out = doubled.data();
    for (const QChar c : text) {
        *out++ = c;
        if (c == QLatin1Char('&'))
            *out++ = c;
    }
    return doubled;
}

std::optional<double> parsePosition(const QString &text)
{
    const QStringView number = QStringView(text).trimmed();
    // Only the plain decimal forms: no hexadecimal, no "inf" or "nan", no thousands separators.
    qsizetype i = 0;
    const auto digits = [&] {
        const qsizetype start = i;
        while (i < number.size() && number[i].isDigit() && number[i].unicode() < 128)
            ++i;
        return i - start;
    };
    if (i < number.size() && (number[i] == QLatin1Char('+') || number[i] == QLatin1Char('-')))
        ++i;
    qsizetype mantissa = digits();
    if (i < number.size() && number[i] == QLatin1Char('.')) {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return std::nullopt;
    if (i < number.size() && (number[i] == QLatin1Char('e') || number[i] == QLatin1Char('E'))) {
        ++i;
        if (i < number.size() && (number[i] == QLatin1Char('+') || number[i] == QLatin1Char('-')))
            ++i;
        if (digits() == 0)
            return std::nullopt;
    }
    if (i != number.size())
        return std::nullopt;
    bool ok = false;
    const double value = number.toString().toDouble(&ok);
    // An exponent too large for a double reads as not a number rather than as infinity.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return std::floor(value);
}

QString itemRequest(qint32 n)
{
    return write(Request { Request::Kind::GetItem, false, n });
}

bool isWritable(const Item &item)
{
    for (const QString *text :
         { &item.album, &item.artist, &item.title, &item.totalTime, &item.picturePath }) {
        if (text->contains(Separator) || text->endsWith(QLatin1String("\",")))
            return false;
    }
    return true;
}

QString writableText(const QString &text)
{
    QString rewritten;
    rewritten.reserve(std::min(text.size(), MaxFieldLength) + 8);
    for (qsizetype i = 0; i < text.size() && rewritten.size() < MaxFieldLength; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            continue; // the LF that follows makes the one blank
        const bool isBreak = c.unicode() < 0x20 || c.unicode() == 0x7f || c.unicode() == 0x2028
            || c.unicode() == 0x2029;
        rewritten.append(isBreak ? QLatin1Char(' ') : c);
    }
    // A cut between the halves of a surrogate pair would leave half a character.
    if (!rewritten.isEmpty() && rewritten.back().isHighSurrogate())
        rewritten.chop(1);
    // A round puts a blank into each separator it finds, but the quote it leaves behind can
    // open a new one with what follows: ",","  ->  ", ","  ->  ", ", ". Each round shortens
    // such a chain, so the rounds end.
    while (rewritten.contains(Separator))
        rewritten.replace(Separator, QStringLiteral("\", \""));
    if (rewritten.endsWith(QLatin1String("\",")))
        rewritten.append(QLatin1Char(' '));
    return rewritten;
}

QString timeText(qint64 seconds)
{
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 % 60;
    const QString secondsText = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (hours == 0)
        return QString::number(minutes) + QLatin1Char(':') + secondsText;
    return QStringLiteral("%1:%2:%3")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secondsText);
}

namespace {

// The value of a run of ASCII digits; nothing for an empty text, any other character, or a value
// above max.
std::optional<qint64> digitsValue(QStringView digits, qint64 max)
{
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        if (value > max)
            return std::nullopt;
    }
    return value;
}

// One part of a strict time: one or two digits first, then exactly two below 60.
std::optional<qint64> strictPart(QStringView part, bool isFirst)
{
    if (part.size() > 2 || (!isFirst && part.size() != 2))
        return std::nullopt;
    return digitsValue(part, isFirst ? 99 : 59);
}

// One part of a lenient time: one to four characters that QString::toUInt() reads.
std::optional<qint64> lenientPart(QStringView part)
{
    bool isNumber = false;
    const uint value = part.toUInt(&isNumber);
    if (!isNumber || part.isEmpty() || part.size() > 4)
        return std::nullopt;
    return value;
}

}

std::optional<qint64> secondsOf(QStringView text, TimeForm form)
{
    const QList<QStringView> parts = text.split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 3)
        return std::nullopt;
    qint64 seconds = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const std::optional<qint64> value
            = form == TimeForm::Strict ? strictPart(parts[i], i == 0) : lenientPart(parts[i]);
        if (!value)
            return std::nullopt;
        seconds = seconds * 60 + *value;
    }
    return seconds;
}

QString timeMessage(const QString &elapsed)
{
    return write(Message::time(elapsed));
}

QString playingMessage(const Item &item)
{
    return write(Message::playing(item));
}

QString pointerMessage(qint32 position)
{
    return write(Message::pointer(position));
}

QString itemMessage(qint32 number, const Item &item)
{
    return write(Message::playlistItem(number, item));
}

QString echoReply()
{
    return write(Message::echo());
}

QString stateMessage(PlaybackState state)
{
    return write(Message::playbackState(state));
}

namespace {

// The saver's requests that are one fixed text each, with the request each one makes.
struct RequestFormat
{
    QLatin1String text;
    Request request;
};

constexpr RequestFormat FixedRequests[] = {
    { QLatin1String("echo[cdjon]"), { Request::Kind::Echo, false, 0 } },
    { QLatin1String("notify_playing_item[on]"), { Request::Kind::NotifyItem, true, 0 } },
    { QLatin1String("notify_playing_item[off]"), { Request::Kind::NotifyItem, false, 0 } },
    { QLatin1String("notify_playing_timecode[on]"), { Request::Kind::NotifyTimecode, true, 0 } },
    { QLatin1String("notify_playing_timecode[off]"), { Request::Kind::NotifyTimecode, false, 0 } },
    { QLatin1String("playlist_getpointer"), { Request::Kind::GetPointer, false, 0 } },
    { QLatin1String("playlist_play"), { Request::Kind::Play, false, 0 } },
    { QLatin1String("playlist_stop"), { Request::Kind::Stop, false, 0 } },
    { QLatin1String("playlist_prev"), { Request::Kind::Previous, false, 0 } },
    { QLatin1String("playlist_next"), { Request::Kind::Next, false, 0 } },
    { QLatin1String("playlist_pause"), { Request::Kind::Pause, false, 0 } },
};

// The one request with an argument: "playlist_getitem[" + one blank + digits + "]".
constexpr QLatin1String GetItemPrefix("playlist_getitem[");

}

std::optional<Request> parseRequest(const QString &message)
{
    for (const RequestFormat &candidate : FixedRequests) {
        if (message == candidate.text)
            return candidate.request;
    }

    if (!message.startsWith(GetItemPrefix) || !message.endsWith(QLatin1Char(']')))
        return std::nullopt;
    const QStringView number = QStringView(message).mid(GetItemPrefix.size()).chopped(1).trimmed();
    const std::optional<qint64> value = digitsValue(number, std::numeric_limits<qint32>::max());
    if (!value)
        return std::nullopt;
    return Request { Request::Kind::GetItem, false, qint32(*value) };
}

QString write(const Request &request)
{
    if (request.kind == Request::Kind::GetItem)
        return GetItemPrefix + QLatin1Char(' ') + QString::number(request.number)
            + QLatin1Char(']');
    for (const RequestFormat &candidate : FixedRequests) {
        // A notification request is on or off; every other request ignores isOn.
        const bool hasSwitch = request.kind == Request::Kind::NotifyItem
            || request.kind == Request::Kind::NotifyTimecode;
        if (candidate.request.kind == request.kind
            && (!hasSwitch || candidate.request.isOn == request.isOn))
            return candidate.text;
    }
    Q_UNREACHABLE();
}

}
