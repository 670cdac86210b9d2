// SPDX-License-Identifier: MIT
#include "helperpath.h"

#include "helperlocation.h"
#include "saverlog.h"

namespace HelperPath {

QString pictureHelper()
{
    const QString name = QStringLiteral("velorin-picture");
    const HelperLocation::Lookup lookup = HelperLocation::find(name);
    // A function-local static, so the warning comes once per process while the lookup itself still
    // runs on every call.
    static bool isReported = false;
    if (!lookup.isFound && !isReported) {
        isReported = true;
        qCWarning(lcPicture, "the picture helper %s is in none of %s; no pictures will be shown",
                  qPrintable(name), qPrintable(lookup.folders.join(QStringLiteral(", "))));
    }
    // Returned whether or not it was found; the caller gets no separate failure signal.
    return lookup.path;
}

}
