// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

// velorin.idle: one line on standard error for what a user must know of (a session that can't be
// watched, a saver that can't start); its states with QT_LOGGING_RULES="velorin.idle.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcIdle)
