// SPDX-License-Identifier: MIT
#pragma once

#include "pictureloader.h"
#include "processlauncher.h"

#include <QList>
#include <QStringList>

// Records what would be started instead of starting it.
class RecordingLauncher : public ProcessLauncher
{
public:
    bool startDetached(const QString &program, const QStringList &arguments) override
    {
        started << (QStringList { program } + arguments);
        return canStart;
    }

    QList<QStringList> started;
    bool canStart = true;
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

    void finish(bool ok, const QImage &image = {})
    {
        isLoading = false;
        Q_EMIT finished(ok, image);
    }

    QStringList requests;
    QSize requestedSize;
    bool isLoading = false;
};
