// SPDX-License-Identifier: MIT
#include "playerchoice.h"

#include <QCommandLineParser>

#include <algorithm>
#include <limits>
#include <tuple>

namespace PlayerChoice {

// Splits on commas and trims each piece, keeping only non-blank pieces: " vlc, ,mpv " gives
// {"vlc", "mpv"}, and empty text or text of only commas and blanks gives an empty list.
QStringList parseList(const QString &text)
{
    QStringList names;
    for (const QString &name : text.split(QLatin1Char(','))) {
        if (!name.trimmed().isEmpty())
            names.append(name.trimmed());
    }
    return names;
}

// The bus name must carry NamePrefix, and the rest must equal name or continue it after a dot:
// "vlc" matches "org.mpris.MediaPlayer2.vlc.instance7" but not "org.mpris.MediaPlayer2.vlcx".
bool matches(const QString &busName, const QString &name)
{
    if (!busName.startsWith(NamePrefix))
        return false;
    const QStringView shortName = QStringView(busName).mid(NamePrefix.size());
    return shortName == name
        || (shortName.startsWith(name) && shortName.size() > name.size()
            && shortName.at(name.size()) == QLatin1Char('.'));
}

CommandLineOptions::CommandLineOptions(const QString &playersHelp, const QString &ignoredHelp)
    : m_players(QStringLiteral("player"), playersHelp, QStringLiteral("NAMES"))
    , m_ignored(QStringLiteral("ignore-player"), ignoredHelp, QStringLiteral("NAMES"))
{ }

// Both lists are filled before the check. Only --player given with no usable name, such as
// "--player ,", is an error. An empty --ignore-player simply ignores nothing.
QString CommandLineOptions::read(const QCommandLineParser &parser, Preference *preference) const
{
    preference->players = parseList(parser.value(m_players));
    preference->ignored = parseList(parser.value(m_ignored));
    if (parser.isSet(m_players) && preference->players.isEmpty())
        return QStringLiteral("--player needs at least one name");
    return {};
}

namespace {

// The index of the players-list entry that names busName; -1 when none does.
int rank(const QString &busName, const QStringList &players)
{
    // With no players list every player ranks 0, so all qualify and none is preferred by rank.
    if (players.isEmpty())
        return 0;
    // A name listed on its own returns its own index, even when it comes after "%any". The first
    // "%any" is the fallback for everything else. With {"%any", "vlc"}, mpv ranks 0 and vlc ranks
    // 1, so vlc comes last.
    int any = -1;
    for (int i = 0; i < players.size(); ++i) {
        if (players.at(i) == AnyPlayer) {
            if (any < 0)
                any = i;
        } else if (matches(busName, players.at(i))) {
            return i;
        }
    }
    return any;
}

bool isIgnored(const QString &busName, const QStringList &ignored)
{
    return std::any_of(ignored.cbegin(), ignored.cend(),
                       [&](const QString &name) { return matches(busName, name); });
}

}

// Works in two passes: first it folds candidates that share an owner into one, then it keeps the
// qualifying one with the smallest key. The pointers refer into candidates, which outlives the
// call.
QString choose(const std::vector<Candidate> &candidates, const Preference &preference)
{
    // One candidate per owner: a process that took two names (a well-known one and one with its
    // instance number) is one player.
    std::vector<const Candidate *> players;
    for (const Candidate &candidate : candidates) {
        // An empty owner never merges, so candidates whose owner is unknown each stand alone.
        auto same = std::find_if(players.begin(), players.end(), [&](const Candidate *other) {
            return !candidate.owner.isEmpty() && other->owner == candidate.owner;
        });
        if (same == players.end())
            players.push_back(&candidate);
        else if (std::make_tuple(candidate.busName.size(), candidate.busName)
                 < std::make_tuple((*same)->busName.size(), (*same)->busName))
            *same = &candidate;
    }

    const Candidate *best = nullptr;
    auto key = [&](const Candidate *c) {
        // Smaller is better.
        return std::make_tuple(rank(c->busName, preference.players), int(c->status),
                               std::numeric_limits<quint64>::max() - c->playingSince, c->busName);
    };
    for (const Candidate *candidate : players) {
        // Excluded are ignored players and, when the list has no "%any", players the list does not
        // name (rank -1).
        if (isIgnored(candidate->busName, preference.ignored)
            || rank(candidate->busName, preference.players) < 0)
            continue;
        if (!best || key(candidate) < key(best))
            best = candidate;
    }
    // With nothing qualifying, the result is an empty string.
    return best ? best->busName : QString();
}

}
