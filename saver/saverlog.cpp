// SPDX-License-Identifier: MIT
#include "saverlog.h"

// Link messages show from info up, picture messages only from warnings up.
Q_LOGGING_CATEGORY(lcLink, "velorin.link", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPicture, "velorin.picture", QtWarningMsg)
