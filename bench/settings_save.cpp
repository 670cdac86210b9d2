// SPDX-License-Identifier: MIT
// What OK costs with a very large settings file: SettingsStore::saveAll of 100,000 keys over a
// file that already holds them, against its floor, the same bytes put in place the same safe way
// (a temporary file, one write, fsync, rename). Runs are interleaved, store and floor in turn, so
// that a busy machine weighs on both alike; each figure is the median with its spread, as wall
// time and as the process's CPU time (which a machine shared with other work inflates less).
//
// Usage: bench-settings-save [keys] [runs]     (defaults: 100000 keys, 15 runs)

#include "settingsstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double cpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// One figure: its median and spread in ms.
struct Samples
{
    std::vector<double> wall;
    std::vector<double> cpu;
};

void report(const char *name, const char *clock, const std::vector<double> &ms)
{
    const auto [low, high] = std::minmax_element(ms.begin(), ms.end());
    std::printf("%-6s %-4s median %8.2f ms   min %8.2f   max %8.2f\n", name, clock, median(ms),
                *low, *high);
}

// The floor: the bytes the store wrote, put in place as safely, with nothing to build.
bool writeFloor(const QByteArray &folder, const QByteArray &bytes)
{
    const QByteArray temporary = folder + "/floor.tmp";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool isWritten
        = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() && ::fsync(fd) == 0;
    return ::close(fd) == 0 && isWritten
        && ::rename(temporary.constData(), (folder + "/floor.conf").constData()) == 0;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int keys = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100'000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral("Velorin.conf"));
    QList<SettingsStore::Value> values;
    values.reserve(keys);
    for (int i = 0; i < keys; ++i)
        values.append({ QStringLiteral("Section%1").arg(i % 10), QStringLiteral("Key%1").arg(i),
                        QStringLiteral("/home/user/Music/some album/track %1.jpg").arg(i) });
    if (!SettingsStore(path).saveAll(values)) {
        std::fprintf(stderr, "the first save failed\n");
        return 1;
    }
    QFile written(path);
    if (!written.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = written.readAll();
    const QByteArray folder = QFile::encodeName(dir.path());

    Samples store;
    Samples floor;
    QElapsedTimer timer;
    for (int run = 0; run < runs; ++run) {
        double cpu = cpuMs();
        timer.start();
        if (!writeFloor(folder, bytes))
            return 1;
        floor.wall.push_back(timer.nsecsElapsed() / 1e6);
        floor.cpu.push_back(cpuMs() - cpu);

        // Read before the clock starts, as the options window reads the file when it opens.
        SettingsStore settings(path);
        cpu = cpuMs();
        timer.start();
        if (!settings.saveAll(values))
            return 1;
        store.wall.push_back(timer.nsecsElapsed() / 1e6);
        store.cpu.push_back(cpuMs() - cpu);
    }
    std::printf("%d keys, %lld bytes, %d interleaved runs\n", keys, qint64(bytes.size()), runs);
    report("store", "wall", store.wall);
    report("floor", "wall", floor.wall);
    report("store", "cpu", store.cpu);
    report("floor", "cpu", floor.cpu);
    std::printf("ratio  %.2fx the floor (wall medians), %.2fx (CPU medians)\n",
                median(store.wall) / median(floor.wall), median(store.cpu) / median(floor.cpu));
    return 0;
}
