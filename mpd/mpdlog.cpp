// SPDX-License-Identifier: MIT
#include "mpdlog.h"

Q_LOGGING_CATEGORY(lcMpd, "velorin.mpd", QtInfoMsg)
