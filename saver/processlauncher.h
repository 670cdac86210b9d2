// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

// Starts a program that runs on by itself. An interface so that tests can see what would be
// started without starting it.
class ProcessLauncher
{
public:
    virtual ~ProcessLauncher() = default;
    // Starts program directly (never through a shell) with the arguments. Returns false when it
    // could not be started (missing, not executable).
    virtual bool startDetached(const QString &program, const QStringList &arguments) = 0;
};

class DetachedProcessLauncher : public ProcessLauncher
{
public:
    bool startDetached(const QString &program, const QStringList &arguments) override;
};
