// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

// The saver's categories, each defined once: one line on standard error for what a user must
// know of, more with QT_LOGGING_RULES (for instance "velorin.picture.debug=true").
//
// velorin.link: the conversation with the player (its devices, the hand-over to the fallback).
Q_DECLARE_LOGGING_CATEGORY(lcLink)
// velorin.picture: the pictures and their decoding helpers.
Q_DECLARE_LOGGING_CATEGORY(lcPicture)
