// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>

#include <chrono>

// Loads a picture file for the picture field, away from the window's thread. A load ends with
// exactly one finished() signal unless cancel() comes first; one load at a time.
class PictureLoader : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Loads the file at path, decoded to about size pixels (the field's size on screen).
    virtual void load(const QString &path, const QSize &size) = 0;
    // Abandons the load in flight, if any; no finished() follows for it.
    virtual void cancel() = 0;
    // The run is over: no load follows. A loader that runs processes for its loads ends them now,
    // without waiting for them to die: they die while the program winds down.
    virtual void stop() { cancel(); }
    // Why the last load failed, in a few words fit for one line of a message ("not a picture",
    // "the decoder was ended by its CPU limit"); empty after a load that worked.
    virtual QString errorString() const { return {}; }
    // A hint that a load is likely within the given time: the item playing ends in a few seconds,
    // a key asked the player for another item, a burst of items is under way. A loader that
    // prepares for a load (a helper process started ahead of need) does so now and keeps ready
    // until that time has passed, instead of keeping ready all along. Calling it again extends
    // the time; nothing else follows from it.
    virtual void expectSoon(std::chrono::milliseconds within) { Q_UNUSED(within) }

Q_SIGNALS:
    // ok is false when the file is missing, unreadable or not a picture; image is then null.
    void finished(bool ok, const QImage &image);
};
