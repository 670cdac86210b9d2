// SPDX-License-Identifier: MIT
#include "playermessages.h"

#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <cmath>
#include <limits>

namespace PlayerMessages {

namespace {

const QString Separator = QStringLiteral("\",\"");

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

Effect setText(Field field, const QString &text)
{
    return { Effect::Kind::SetText, field, text };
}

Effect send(const QString &text)
{
    return { Effect::Kind::Send, Field::Title, text };
}

void handleTime(QStringView message, std::vector<Effect> &effects)
{
    const auto rest = cut(message, 5);
    if (!rest || rest->contains(QLatin1Char('-')))
        return;
    if (const auto time = dropLast(*rest))
        effects.push_back(setText(Field::Time, time->toString()));
}

void handlePlaying(QStringView message, std::vector<Effect> &effects)
{
    auto rest = cut(message, 9);
    QString fields[6];
    // Splitting before the ampersands are doubled gives the same fields (the separator has no
    // "&"), and keeps the picture path as the player sent it: a doubled path names no file.
    if (!rest || !splitSix(*rest, fields))
        return;
    effects.push_back(setText(Field::Title, doubleAmpersands(fields[2])));
    effects.push_back(setText(Field::Album, doubleAmpersands(fields[0])));
    effects.push_back(setText(Field::Artist, doubleAmpersands(fields[1])));
    if (!fields[4].isEmpty())
        effects.push_back({ Effect::Kind::LoadPicture, Field::Title, fields[4] });
    else
        effects.push_back({ Effect::Kind::LoadDefaultPicture, Field::Title, {} });
    effects.push_back(setText(Field::TotalTime, doubleAmpersands(fields[3])));
    effects.push_back(setText(Field::NextUp, QString()));
    effects.push_back(setText(Field::Time, QString()));
    effects.push_back(send(PointerRequest));
}

void handlePointer(QStringView message, std::vector<Effect> &effects)
{
    const auto rest = cut(message, 17);
    const auto number = rest ? dropLast(*rest) : std::nullopt;
    const auto position = number ? parsePosition(number->toString()) : std::nullopt;
    if (!position || *position <= 0)
        return;
    // The next item's number must fit the player's 32-bit positions.
    if (*position + 1 > double(std::numeric_limits<qint32>::max()))
        return;
    effects.push_back(send(itemRequest(qint32(*position) + 1)));
}

void handleItem(QStringView message, std::vector<Effect> &effects)
{
    auto rest = cut(message, 15);
    if (!rest)
        return;
    const qsizetype leading = indexOfSeparator(*rest);
    if (leading < 0)
        return;
    rest = rest->mid(leading + Separator.size());
    QString fields[6];
    if (!splitSix(*rest, fields))
        return;
    const qsizetype quote = rest->indexOf(QLatin1Char('"'));
    if (quote < 0)
        return;
    const QStringView slot7 = rest->left(quote);
    const QString album = doubleAmpersands(fields[0]);
    const QString artist = doubleAmpersands(fields[1]);

    QString nextUp;
    if (slot7 != QLatin1String("0")) {
        nextUp = QStringLiteral("Next: ") + doubleAmpersands(fields[2]);
        if (!artist.isEmpty())
            nextUp += QStringLiteral(" by ") + artist;
        if (!album.isEmpty())
            nextUp += QStringLiteral(" on ") + album;
    } else {
        nextUp = QStringLiteral("Next: Album ") + album;
        if (!artist.isEmpty())
            nextUp += QStringLiteral(" by ") + artist;
    }
    effects.push_back(setText(Field::NextUp, nextUp));
}

}

std::vector<Effect> handle(const QString &device, const QString &message)
{
    std::vector<Effect> effects;
    if (device != ReceiveDevice)
        return effects;
    const QStringView text(message);
    if (text.startsWith(QLatin1String("time")))
        handleTime(text, effects);
    else if (text.startsWith(QLatin1String("playing")))
        handlePlaying(text, effects);
    else if (text.startsWith(QLatin1String("playlist_pointer")))
        handlePointer(text, effects);
    else if (text.startsWith(QLatin1String("playlist_item")))
        handleItem(text, effects);
    else if (text.startsWith(EchoRequest))
        effects.push_back({ Effect::Kind::SetEchoSeen, Field::Title, {} });
    return effects;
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
    return QStringLiteral("playlist_getitem[ ") + QString::number(n) + QLatin1Char(']');
}

namespace {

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

QString timeMessage(const QString &elapsed)
{
    return QStringLiteral("time[") + elapsed + QLatin1Char(']');
}

QString playingMessage(const Item &item)
{
    return QStringLiteral("playing[") + fields(item) + QLatin1Char(']');
}

QString pointerMessage(qint32 position)
{
    return QStringLiteral("playlist_pointer[") + QString::number(position) + QLatin1Char(']');
}

QString itemMessage(qint32 number, const Item &item)
{
    return QStringLiteral("playlist_item[\"") + QString::number(number) + Separator
        + fields(item).mid(1) + QLatin1Char(']');
}

QString echoReply()
{
    return EchoRequest;
}

std::optional<Request> parseRequest(const QString &message)
{
    using Kind = Request::Kind;
    struct Exact
    {
        const char *text;
        Request request;
    };
    static const Exact exact[] = {
        { "echo[cdjon]", { Kind::Echo, false, 0 } },
        { "notify_playing_item[on]", { Kind::NotifyItem, true, 0 } },
        { "notify_playing_item[off]", { Kind::NotifyItem, false, 0 } },
        { "notify_playing_timecode[on]", { Kind::NotifyTimecode, true, 0 } },
        { "notify_playing_timecode[off]", { Kind::NotifyTimecode, false, 0 } },
        { "playlist_getpointer", { Kind::GetPointer, false, 0 } },
        { "playlist_play", { Kind::Play, false, 0 } },
        { "playlist_stop", { Kind::Stop, false, 0 } },
        { "playlist_prev", { Kind::Previous, false, 0 } },
        { "playlist_next", { Kind::Next, false, 0 } },
        { "playlist_pause", { Kind::Pause, false, 0 } },
    };
    for (const Exact &candidate : exact) {
        if (message == QLatin1String(candidate.text))
            return candidate.request;
    }

    const QLatin1String getItem("playlist_getitem[");
    if (!message.startsWith(getItem) || !message.endsWith(QLatin1Char(']')))
        return std::nullopt;
    const QStringView number = QStringView(message).mid(getItem.size()).chopped(1).trimmed();
    if (number.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : number) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        if (value > std::numeric_limits<qint32>::max())
            return std::nullopt;
    }
    return Request { Kind::GetItem, false, qint32(value) };
}

}
