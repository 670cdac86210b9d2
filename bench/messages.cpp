// SPDX-License-Identifier: MIT
// Throughput of the pure message handling (the parser alone: no link, no window, no paint; see
// linkcost.py for the whole cost): "time" and "playing" messages per second, and the handling
// time of a 64 KiB message of nothing but "&". Run from a release build:
//   build/release/bin/bench-messages
#include "playermessages.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Median over rounds of the nanoseconds one handling takes.
double nanosecondsPerMessage(const QString &message, int perRound, int rounds = 15)
{
    std::vector<double> samples;
    std::size_t effects = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < perRound; ++i)
            effects += PlayerMessages::handle(PlayerMessages::ReceiveDevice, message).size();
        samples.push_back(double(timer.nsecsElapsed()) / perRound);
    }
    std::sort(samples.begin(), samples.end());
    // Keeps the work from being optimised away.
    if (effects == 0)
        std::printf("(no effects)\n");
    return samples[samples.size() / 2];
}

}

int main()
{
    const QString time = PlayerMessages::timeMessage(QStringLiteral("12:34"));
    const QString playing = PlayerMessages::playingMessage(
        { QStringLiteral("Sea & Sky"), QStringLiteral("Ana Lind"), QStringLiteral("Harbour Lights"),
          QStringLiteral("4:05"), QStringLiteral("/home/ana/Music/Sea & Sky/cover.jpg"), false });
    // 65,536 bytes in all, the longest message the device link carries: a whole CD whose title
    // is nothing but "&".
    PlayerMessages::Item allAmpersands;
    allAmpersands.isWholeCd = true;
    allAmpersands.album
        = QString(65536 - PlayerMessages::itemMessage(1, allAmpersands).size(), QLatin1Char('&'));
    const QString ampersands = PlayerMessages::itemMessage(1, allAmpersands);

    const double timeNs = nanosecondsPerMessage(time, 200000);
    const double playingNs = nanosecondsPerMessage(playing, 50000);
    const double ampersandNs = nanosecondsPerMessage(ampersands, 20);
    std::printf("%-28s %14s\n", "message", "per second");
    std::printf("%-28s %14.0f\n", qPrintable(time), 1e9 / timeNs);
    std::printf("%-28s %14.0f\n", "playing (7 fields)", 1e9 / playingNs);
    std::printf("%-28s %11.3f ms\n", "64 KiB of \"&\" (one message)", ampersandNs / 1e6);
    return 0;
}
