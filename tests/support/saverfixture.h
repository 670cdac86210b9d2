// SPDX-License-Identifier: MIT
#pragma once

#include "fakedevicelink.h"
#include "fakeplatform.h"
#include "playermessages.h"
#include "requesttext.h"
#include "settingsstore.h"
#include "velorin.h"

#include <QTemporaryDir>

// One saver window's platform: real settings in a temporary file, a fake device link, a
// launcher that records and a picture loader the test finishes by hand.
struct SaverFixture
{
    QTemporaryDir dir;
    SettingsStore settings { dir.filePath(QStringLiteral("Velorin.conf")) };
    FakeDeviceLink link;
    RecordingLauncher launcher;
    ManualPictureLoader pictures;

    Velorin::Platform platform()
    {
        Velorin::Platform p;
        p.settings = &settings;
        p.link = &link;
        p.launcher = &launcher;
        p.pictures = &pictures;
        return p;
    }
};
