// SPDX-License-Identifier: MIT
// velorin-music: the bridge keeps one started ahead of need, waiting for its request on standard
// input, and uses it for a run of files, one at a time; it kills it at its own time limit for a
// file and never asks it again after a failure. The limits set here keep a runaway parser from
// taking the machine with it first.
#include "musicprogram.h"

#include "helperlimits.h"
#include "helperpipe.h"
#include "musiccover.h"
#include "musicwire.h"

#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <unistd.h>

namespace {

// TagLib reads a tag into a list of frames, each a few hundred bytes of bookkeeping: a file of a
// million tiny frames takes gigabytes. Qt and TagLib map about 60 MiB of address space before any
// file; a cover at the largest cap and TagLib's copies of it fit in the rest.
constexpr qint64 AddressSpaceBytes = qint64(512) << 20;
// Below the bridge's five-second wall-clock limit, so that a parser spinning on the CPU dies from
// SIGXCPU; the wall-clock limit still catches one blocked on a disk or a server.
constexpr int CpuSecondsPerFile = 2;

bool writeAll(const QByteArray &bytes)
{
    return HelperPipe::writeAll(STDOUT_FILENO, bytes.constData(), bytes.size());
}

// The next request: its line, then its paths.
HelperPipe::Line readRequest(MusicWire::Request *request)
{
    QByteArray line;
    if (const HelperPipe::Line read = HelperPipe::readLine(MusicWire::MaxLineBytes, &line);
        read != HelperPipe::Line::Read)
        return read;
    qsizetype artBytes = 0;
    qsizetype trackBytes = 0;
    const std::optional<MusicWire::Request> parsed
        = MusicWire::parseRequestLine(line, &artBytes, &trackBytes);
    if (!parsed)
        return HelperPipe::Line::Bad;
    *request = *parsed;
    if (!HelperPipe::readExactly(artBytes, &request->artPath)
        || !HelperPipe::readExactly(trackBytes, &request->trackPath)
        || request->artPath.contains('\0') || request->trackPath.contains('\0'))
        return HelperPipe::Line::Bad;
    return HelperPipe::Line::Read;
}

// Looks for the request's cover and answers, telling the bridge of each named file before it is
// touched; false when the bridge is gone.
bool serve(const MusicWire::Request &request, qint64 maxBytes)
{
    bool isWritten = true;
    const auto markOf = [&request](MusicWire::File which) {
        return which == MusicWire::File::Art ? request.artMark : request.trackMark;
    };
    MusicCover::Watch watch;
    watch.opening = [&](MusicWire::File which) {
        if (markOf(which).kind == MusicWire::Mark::Kind::Skip)
            return false;
        isWritten = isWritten && writeAll("open " + MusicWire::fileName(which) + '\n');
        return true;
    };
    watch.opened = [&](MusicWire::File which, const MusicWire::Stamp &stamp) {
        isWritten = isWritten
            && writeAll("stat " + QByteArray::number(stamp.size) + ' '
                        + QByteArray::number(stamp.modified) + '\n');
        const MusicWire::Mark mark = markOf(which);
        return !(mark.kind == MusicWire::Mark::Kind::SkipIfSame && mark.stamp == stamp);
    };
    const MusicCover::Found found = MusicCover::find(
        QFile::decodeName(request.artPath), QFile::decodeName(request.trackPath), maxBytes, watch);
    if (!found.bytes.isEmpty())
        return isWritten
            && writeAll("cover " + QByteArray::number(found.bytes.size()) + '\n' + found.bytes);
    return isWritten && writeAll("none " + found.reason.toUtf8() + '\n');
}

} // namespace

int MusicProgram::run(int argc, char **argv)
{
    HelperLimits::Limits limits;
    limits.cpuSecondsPerFile = CpuSecondsPerFile;
    limits.filesPerRun = MusicWire::MaxFilesPerHelper;
    limits.addressSpaceBytes = AddressSpaceBytes;
    HelperLimits::apply(limits);
    // A bridge that has given up closes the pipe; writing then fails instead of killing us.
    std::signal(SIGPIPE, SIG_IGN);

    const std::optional<qint64> maxBytes
        = argc == 3 && std::strcmp(argv[1], MusicWire::MaxBytesOption) == 0
        ? MusicWire::parseNumber(QByteArray(argv[2]), MusicWire::MaxCoverBytes)
        : std::nullopt;
    if (!maxBytes || *maxBytes <= 0) {
        std::fputs("usage: velorin-music --max-bytes N   (the bridge's way: requests from "
                   "standard input)\n",
                   stderr);
        return 2;
    }
    for (int served = 0; served < MusicWire::MaxFilesPerHelper; ++served) {
        MusicWire::Request request;
        switch (readRequest(&request)) {
        case HelperPipe::Line::Read:
            break;
        case HelperPipe::Line::End:
            return 0;
        case HelperPipe::Line::Bad:
            std::fputs("velorin-music: bad request\n", stderr);
            return 2;
        }
        HelperLimits::armCpu(CpuSecondsPerFile);
        if (!serve(request, *maxBytes))
            return 1;
        // What a large tag held goes back to the system while the helper waits for its next file.
        malloc_trim(0);
    }
    return 0;
}
