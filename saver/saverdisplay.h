// SPDX-License-Identifier: MIT
#pragma once

#include "playermessages.h"

#include <QImage>
#include <QSize>
#include <QString>

// What the message runner changes on the saver's display. The window implements it; the runner
// knows nothing else of the window.
class SaverDisplay
{
public:
    virtual ~SaverDisplay() = default;

    // The text keeps doubled "&" for the field to show a single one.
    virtual void setText(PlayerMessages::Field field, const QString &text) = 0;
    virtual void setPlaybackState(PlayerMessages::PlaybackState state) = 0;
    // A message other than an echo reply came from the player, as it arrives: whatever the echo
    // says, the player is there.
    virtual void heardFromPlayer() = 0;
    // A null picture leaves the picture field empty.
    virtual void setPicture(const QImage &picture) = 0;
    // The picture field's size on screen, in pixels: what a picture is decoded to.
    virtual QSize pictureSize() const = 0;
};
