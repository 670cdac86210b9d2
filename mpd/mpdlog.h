// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

// velorin.mpd: one line on standard error for what a user must know of; more with
// QT_LOGGING_RULES="velorin.mpd.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcMpd)
