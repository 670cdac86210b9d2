// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <QLatin1String>

#include <array>
#include <optional>
#include <vector>

// What the saver does with one message from the player, as a pure function over text.
//
// The player's messages are a name followed by arguments in square brackets, text arguments in
// double quotes separated by commas. The parsing deliberately does not read brackets: it tests a
// prefix, removes a fixed number of leading characters, and for some kinds drops the last
// character. Those counts are the wire contract that players rely on:
//
//   kind               prefix              cut  then
//   elapsed time       "time"                5  the time text and one dropped last character
//   item now playing   "playing"             9  fields 1-6 each followed by "," then the rest
//   playlist position  "playlist_pointer"   17  a number and one dropped last character
//   playlist item      "playlist_item"      15  a skipped leading field and its ",", fields 1-6
//                                              each followed by ",", field 7 ended by a quote
//   echo reply         "echo[cdjon]"         -  nothing is read
//   playback state     "state["              -  exactly "state[playing]", "state[paused]" or
//                                              "state[stopped]"; an optional addition that
//                                              older savers ignore
//
// Fields: 1 CD title, 2 artist, 3 track title, 4 total time, 5 picture path or empty, 6 unused,
// 7 "0" for a whole CD, anything else for a single track. Separator: the three characters ",".
// docs/PROTOCOL.md has an example of each message.
//
// Each kind is written once, in the table of formats (formats()): its prefix, its fields, its
// parser and its writer. Everything that reads or writes a message of the player goes through
// it: the saver's handler and its job queue, the player endpoint, the tools and the tests.
namespace PlayerMessages {

// The device the player's messages arrive on, and the one the saver sends to.
inline const QString ReceiveDevice = QStringLiteral("cdjr");
inline const QString SendDevice = QStringLiteral("cdj");

// Two requests by name, as the request table writes them (write(Request)).
inline const QString EchoRequest = QStringLiteral("echo[cdjon]");
inline const QString PointerRequest = QStringLiteral("playlist_getpointer");

enum class Field { Title, Album, Artist, Time, TotalTime, NextUp };

// What the player is doing with its current item. A player that never says keeps the saver
// showing it as playing.
enum class PlaybackState { Playing, Paused, Stopped };

// One playlist item as the messages carry it.
struct Item
{
    QString album; // CD title
    QString artist;
    QString title; // track title
    QString totalTime; // as shown, e.g. "4:05"
    QString picturePath; // empty: no picture of its own
    bool isWholeCd = false;
};

// One message from the player, read or to be written. Which members count depends on the kind.
struct Message
{
    enum class Kind { Time, Playing, Pointer, Item, Echo, State };
    Kind kind = Kind::Echo;
    QString elapsed; // Time: the time text as shown (no "-")
    // Playing, Item. A "playing" message's seventh field is not read: isWholeCd reads false.
    Item item;
    qint32 number = 0; // Pointer: the 1-based position; Item: the item's number
    PlaybackState state = PlaybackState::Playing; // State

    static Message time(const QString &elapsed);
    static Message playing(const Item &item);
    static Message pointer(qint32 position);
    static Message playlistItem(qint32 number, const Item &item);
    static Message echo();
    static Message playbackState(PlaybackState state);
};

// One kind of message from the player: how it begins, what it carries, how it is read and how
// it is written. A message belongs to the first kind whose prefix it begins with (no prefix
// begins another); the kind's parser then decides whether it is well formed.
struct Format
{
    Message::Kind kind;
    QLatin1String prefix;
    const char *fields; // what follows the prefix, for people
    std::optional<Message> (*parse)(QStringView message);
    QString (*write)(const Message &message);
};

// Every kind, in the order a message is matched against them.
const std::array<Format, 6> &formats();
// The format of a kind.
const Format &format(Message::Kind kind);

// The message a text from the player is, or nothing for a text that is no well-formed message of
// any kind (a saver does nothing with those).
std::optional<Message> parse(QStringView message);
// The text of a message; parse() reads it back (for an item whose texts are isWritable()).
QString write(const Message &message);

struct Effect
{
    enum class Kind {
        SetText, // field <- text (the text keeps doubled "&" for the field to show)
        LoadPicture, // load the picture file text into the picture field
        LoadDefaultPicture, // no picture named: the stored default picture, if there is one
        Send, // send text to the player
        SetEchoSeen,
        SetPlaybackState, // the player says whether it plays, is paused or stopped
    };
    Kind kind;
    Field field = Field::Title;
    QString text;
    PlaybackState state = PlaybackState::Playing; // SetPlaybackState

    friend bool operator==(const Effect &a, const Effect &b)
    {
        return a.kind == b.kind && a.field == b.field && a.text == b.text && a.state == b.state;
    }
};

// The effects of one message from the player.
std::vector<Effect> effectsOf(const Message &message);

// The effects of one device event, in the order they take place. A text that parse() does not
// read as a message has none. Effects that can fail when carried out (a picture that won't load,
// a send that is refused) end the handling of the message there.
std::vector<Effect> handle(const QString &device, const QString &message);

// Every "&" becomes "&&". Linear in the length.
QString doubleAmpersands(const QString &text);

// A playlist position: a decimal number with optional sign, fraction and exponent, blanks
// around it allowed. Returns its floor, or nothing when the text is not such a number.
std::optional<double> parsePosition(const QString &text);

// The request for playlist item n: "playlist_getitem[" + one blank + digits + "]".
QString itemRequest(qint32 n);

// The player's side: the messages a player sends, written so that handle() reads them back.

// Whether the item's texts fit the message format: no text may hold the field separator ","
// (it would split the field), and none may end in the two characters ", (with the separator's
// opening quote they would read as a separator one character early).
bool isWritable(const Item &item);

// A text from elsewhere (a music player's tags) made fit for one field: every field separator
// "," becomes ", " (again until none is left), a trailing ", gets a blank after it, each line
// break (CR LF, LF, CR, U+2028, U+2029) and any other control character becomes one blank, and
// the text is cut to MaxFieldLength characters, so that isWritable() holds for any item made of
// such texts and a message stays well within one datagram.
QString writableText(const QString &text);
constexpr qsizetype MaxFieldLength = 1024;

// Elapsed or total time as the saver shows it: "m:ss" below an hour, "h:mm:ss" from an hour on.
// seconds must not be negative.
QString timeText(qint64 seconds);

// How closely a text must keep to the time shape to be read back.
enum class TimeForm {
    // As a person writes a time: one or two digits, then one or two parts of exactly two digits
    // below 60 ("4:05", "04:05", "75:00", "1:02:30"), up to 99:59:59.
    Strict,
    // As any player may fill a time field: two or three parts of one to four characters, each a
    // number as QString::toUInt() reads it, none bounded ("4:5", "125:30", "1:75").
    Lenient,
};

// The seconds of a time text, the inverse of timeText() (below 100 hours in the strict form);
// nothing for a text that has not the form.
std::optional<qint64> secondsOf(QStringView text, TimeForm form);

// Shorthands for write().
QString timeMessage(const QString &elapsed); // "time[1:23]"; elapsed must not hold "-"
QString playingMessage(const Item &item);
QString pointerMessage(qint32 position); // 1-based
QString itemMessage(qint32 number, const Item &item);
QString echoReply();
QString stateMessage(PlaybackState state);

// The player's side: reading the saver's requests. Each is a whole message, matched exactly:
//
//   echo[cdjon]                                    Echo
//   notify_playing_item[on]       ...[off]         NotifyItem, on or not
//   notify_playing_timecode[on]   ...[off]         NotifyTimecode, on or not
//   playlist_getpointer                            GetPointer
//   playlist_getitem[ N]                           GetItem N: decimal digits, blanks around them
//                                                  allowed; the saver writes one blank before
//   playlist_play  playlist_stop  playlist_prev  playlist_next  playlist_pause
struct Request
{
    enum class Kind {
        Echo,
        NotifyItem,
        NotifyTimecode,
        GetPointer,
        GetItem,
        Play,
        Stop,
        Previous,
        Next,
        Pause,
    };
    Kind kind = Kind::Echo;
    bool isOn = false; // NotifyItem, NotifyTimecode
    qint32 number = 0; // GetItem: the number as asked, 0 or more; what it names is the player's
                       // business

    friend bool operator==(const Request &a, const Request &b)
    {
        return a.kind == b.kind && a.isOn == b.isOn && a.number == b.number;
    }
};

// The request a message from the saver makes, or nothing for a message that is none (a
// player ignores those). An item number beyond 32 bits is no request.
std::optional<Request> parseRequest(const QString &message);
// The text of a request; parseRequest() reads it back. GetItem's number must not be negative.
QString write(const Request &request);

}
