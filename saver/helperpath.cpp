// SPDX-License-Identifier: MIT
#include "helperpath.h"

#include "saverlog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
const QString HelperName = QStringLiteral("velorin-picture");
}

namespace HelperPath {

Lookup find(const QString &programFolder)
{
    const QDir folder(programFolder);
    // VELORIN_HELPER_DIR is the helper's folder relative to the installed programs' folder,
    // computed by the build from the install layout.
    const QStringList candidates = {
        QDir::cleanPath(folder.filePath(QStringLiteral(VELORIN_HELPER_DIR "/") + HelperName)),
        folder.filePath(HelperName),
    };
    for (const QString &candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return { candidate, true };
    }
    return { candidates.constLast(), false };
}

QString pictureHelper()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    const Lookup lookup = find(programFolder);
    static bool isReported = false;
    if (!lookup.isFound && !isReported) {
        isReported = true;
        const QString where
            = QDir::cleanPath(QDir(programFolder).filePath(QStringLiteral(VELORIN_HELPER_DIR)));
        qCWarning(lcPicture,
                  "the picture helper %s is in neither %s nor %s; no pictures will be "
                  "shown",
                  qPrintable(HelperName), qPrintable(where), qPrintable(programFolder));
    }
    return lookup.path;
}

}
