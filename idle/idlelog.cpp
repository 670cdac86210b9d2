// SPDX-License-Identifier: MIT
#include "idlelog.h"

Q_LOGGING_CATEGORY(lcIdle, "velorin.idle", QtWarningMsg)
