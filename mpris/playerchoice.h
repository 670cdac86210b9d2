// SPDX-License-Identifier: MIT
#pragma once

#include <QCommandLineOption>
#include <QString>
#include <QStringList>

#include <vector>

class QCommandLineParser;

// Which of the MPRIS players on the bus the bridge follows, as a pure function, and the user's
// lists as the command line gives them.
namespace PlayerChoice {

inline const QString NamePrefix = QStringLiteral("org.mpris.MediaPlayer2.");
inline const QString AnyPlayer = QStringLiteral("%any");

enum class Status { Playing, Paused, Stopped };

struct Candidate
{
    QString busName; // org.mpris.MediaPlayer2.<name>
    QString owner; // the unique connection name behind it
    Status status = Status::Stopped;
    // When it last started playing, on any increasing count; 0: never seen starting.
    quint64 playingSince = 0;
};

// The user's lists, in the spelling of the usual MPRIS command-line tools: a name is the part
// after "org.mpris.MediaPlayer2." and also stands for its instances ("vlc" matches
// org.mpris.MediaPlayer2.vlc and org.mpris.MediaPlayer2.vlc.instance7); "%any" in the players
// list stands for every player the list does not name.
struct Preference
{
    QStringList players; // in order of preference; empty: every player, all alike
    QStringList ignored;
};

// "vlc,mpv" -> {"vlc", "mpv"}: blanks around names and empty names dropped.
QStringList parseList(const QString &text);

bool matches(const QString &busName, const QString &name);

// --player NAMES and --ignore-player NAMES, read alike by every program that follows players;
// what they mean there (follow, count) is each program's own help text.
class CommandLineOptions
{
public:
    CommandLineOptions(const QString &playersHelp, const QString &ignoredHelp);

    // For QCommandLineParser::addOptions(), in this order.
    QList<QCommandLineOption> options() const { return { m_players, m_ignored }; }

    // The user's lists from a parser that has parsed the options. Empty on success, else the
    // usage error to report: --player without a name.
    QString read(const QCommandLineParser &parser, Preference *preference) const;

private:
    QCommandLineOption m_players;
    QCommandLineOption m_ignored;
};

// The bus name to follow, or empty when none qualifies. In order: a player the user ignores never
// qualifies, nor (with a players list) one that the list does not name; then the earlier list
// entry wins, then Playing before Paused before Stopped, then the one that started playing last,
// then the smaller bus name. Bus names with one owner count once, under the shortest name.
QString choose(const std::vector<Candidate> &candidates, const Preference &preference);

}
