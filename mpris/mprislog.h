// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

// velorin.mpris: one line on standard error for what a user must know of; more with
// QT_LOGGING_RULES="velorin.mpris.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcMpris)
