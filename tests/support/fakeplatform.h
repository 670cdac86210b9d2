// SPDX-License-Identifier: MIT
#pragma once

#include "pictureloader.h"
#include "processlauncher.h"

#include <QList>
#include <QStringList>

// Records what would be started instead of starting it; the test ends the program it pretends
// to run with exit(), or lets it run on.
class RecordingLauncher : public ProcessLauncher
{
    Q_OBJECT
public:
    bool startDetached(const QString &program, const QStringList &arguments) override
    {
        started << (QStringList { program } + arguments);
        isWatching = canStart;
        return canStart;
    }
    void release() override { isWatching = false; }
    QString errorString() const override
    {
        return canStart ? QString() : QStringLiteral("No such file or directory");
    }

    void exit(int exitCode, int signalNumber = 0)
    {
        if (!isWatching)
            return;
        isWatching = false;
        Q_EMIT exited(exitCode, signalNumber);
    }

    QList<QStringList> started;
    bool canStart = true;
    bool isWatching = false;
};

// A picture loader that finishes only when the test says so.
class ManualPictureLoader : public PictureLoader
{
    Q_OBJECT
public:
    using PictureLoader::PictureLoader;

    void load(const QString &path, const QSize &size) override
    {
        requests << path;
        requestedSize = size;
        isLoading = true;
    }
    void cancel() override { isLoading = false; }
    void expectSoon(std::chrono::milliseconds within) override { expected << within; }
    QString errorString() const override { return error; }

    void finish(bool ok, const QImage &image = {})
    {
        isLoading = false;
        Q_EMIT finished(ok, image);
    }

    QStringList requests;
    QSize requestedSize;
    bool isLoading = false;
    QString error; // the reason a failed load gives
    QList<std::chrono::milliseconds> expected;
};
