// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>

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
    // Why the last load failed, in a few words fit for one line of a message ("not a picture",
    // "the decoder was ended by its CPU limit"); empty after a load that worked.
    virtual QString errorString() const { return {}; }

Q_SIGNALS:
    // ok is false when the file is missing, unreadable or not a picture; image is then null.
    void finished(bool ok, const QImage &image);
};
