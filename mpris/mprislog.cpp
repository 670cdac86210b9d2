// SPDX-License-Identifier: MIT
#include "mprislog.h"

Q_LOGGING_CATEGORY(lcMpris, "velorin.mpris", QtInfoMsg)
