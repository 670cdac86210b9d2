// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace HelperPath {

// The picture-decoding helper velorin-picture for the running program (HelperLocation). When none
// is found, says so in one line (velorin.picture), once per process, and returns a path that does
// not start: every picture then fails to load and the saver shows none.
QString pictureHelper();

}
