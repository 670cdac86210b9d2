// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

// Whether music plays as velorin-idle needs it to before the saver starts.
class PlayingWatch : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isSatisfied() const = 0;

Q_SIGNALS:
    void satisfiedChanged(bool isSatisfied);
};
