// SPDX-License-Identifier: MIT
#include "helperlocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace HelperLocation {

Lookup find(const QString &programFolder, const QString &name)
{
    const QDir folder(programFolder);
    // VELORIN_HELPER_DIR is the helpers' folder relative to the installed programs' folder,
    // computed by the build from the install layout.
    Lookup lookup;
    lookup.folders = { QDir::cleanPath(folder.filePath(QStringLiteral(VELORIN_HELPER_DIR))),
                       QDir::cleanPath(programFolder) };
    for (const QString &candidate : std::as_const(lookup.folders)) {
        lookup.path = candidate + QLatin1Char('/') + name;
        const QFileInfo info(lookup.path);
        if (info.isFile() && info.isExecutable()) {
            lookup.isFound = true;
            break;
        }
    }
    return lookup;
}

Lookup find(const QString &name)
{
    return find(QCoreApplication::applicationDirPath(), name);
}

} // namespace HelperLocation
