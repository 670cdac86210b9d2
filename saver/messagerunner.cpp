// SPDX-License-Identifier: MIT
#include "messagerunner.h"

#include "devicelink.h"
#include "pictureloader.h"
#include "playerlink.h"
#include "saverdisplay.h"
#include "saverlog.h"
#include "settingsstore.h"

namespace {

constexpr int RetryInterval = 10000;
// An item that ends within this long is about to be followed by another, with its picture.
constexpr std::chrono::seconds NearEnd { 5 };
// How soon a picture is to be expected after a key that changes the item.
constexpr std::chrono::seconds RemoteKeyLead { 2 };

}

MessageRunner::MessageRunner(const Targets &targets, QObject *parent)
    : QObject(parent)
    , m_targets(targets)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(RetryInterval);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        m_wait = Wait::None;
        runEffects();
        runJobs();
    });
    if (m_targets.pictures)
        connect(m_targets.pictures, &PictureLoader::finished, this,
                &MessageRunner::pictureFinished);
}

void MessageRunner::pushMessage(const QString &device, const QString &message)
{
    push(JobQueue::Job::event(device, message));
}

void MessageRunner::pushTick()
{
    push(JobQueue::Job::tick());
}

void MessageRunner::sendCommand(PlayerMessages::Request::Kind command)
{
    using Kind = PlayerMessages::Request::Kind;
    const bool isSent
        = m_targets.link->send(PlayerMessages::write(PlayerMessages::Request { command, false, 0 }))
              .isOk();
    // These keys change the item: its picture follows within moments.
    if (isSent && m_targets.pictures
        && (command == Kind::Play || command == Kind::Next || command == Kind::Previous))
        m_targets.pictures->expectSoon(RemoteKeyLead);
}

void MessageRunner::stop()
{
    m_isStopped = true;
    m_retry.stop();
    if (m_targets.pictures)
        m_targets.pictures->stop();
    m_queue.clear();
    m_effects.clear();
    m_nextEffect = 0;
    m_wait = Wait::None;
}

void MessageRunner::push(JobQueue::Job job)
{
    if (m_isStopped)
        return;
    // A newer item replaces everything an earlier one still waiting for its picture would set:
    // its decode is stopped and the rest of its steps are dropped.
    const bool isPictureWait = m_wait == Wait::Picture || m_wait == Wait::DefaultPicture;
    if (m_queue.push(std::move(job)) && isPictureWait) {
        m_targets.pictures->cancel();
        m_wait = Wait::None;
        m_effects.clear();
        m_nextEffect = 0;
    }
    runJobs();
}

void MessageRunner::runJobs()
{
    // A job that waits resumes from a timer or a finished picture and calls back in here.
    if (m_isRunning)
        return;
    m_isRunning = true;
    while (m_wait == Wait::None && !m_isStopped && !m_queue.isEmpty()) {
        const JobQueue::Job job = m_queue.pop();
        if (job.kind == JobQueue::Job::Kind::Tick) {
            m_targets.link->tick(m_mayHandOver);
        } else if (job.message) {
            m_effects = PlayerMessages::effectsOf(*job.message);
            m_nextEffect = 0;
            runEffects();
        }
    }
    m_isRunning = false;
}

void MessageRunner::runEffects()
{
    while (!m_isStopped && m_wait == Wait::None && m_nextEffect < m_effects.size()) {
        if (!runEffect(m_effects[m_nextEffect])) {
            m_effects.clear();
            m_nextEffect = 0;
            return;
        }
        if (m_wait == Wait::None)
            ++m_nextEffect;
    }
}

// Carries out one effect. Returns false when it failed and the rest of the message is to be
// abandoned. Sets m_wait when the effect is under way; whoever ends the wait moves on.
bool MessageRunner::runEffect(const PlayerMessages::Effect &effect)
{
    using Kind = PlayerMessages::Effect::Kind;
    switch (effect.kind) {
    case Kind::SetText:
        m_targets.display->setText(effect.field, effect.text);
        noteTime(effect.field, effect.text);
        return true;
    case Kind::SetEchoSeen:
        m_targets.link->echoReplied();
        return true;
    case Kind::SetPlaybackState:
        m_targets.display->setPlaybackState(effect.state);
        return true;
    case Kind::LoadPicture:
        startPicture(effect.text, false);
        return true;
    case Kind::LoadDefaultPicture:
        showDefaultPicture();
        return true;
    case Kind::Send: {
        const DeviceStatus status = m_targets.link->send(effect.text);
        if (status.isOk())
            return true;
        if (status.code != DeviceErrorCode::PermissionDenied)
            return false;
        // The player refuses for now: say so, and send the same request again after the pause.
        m_targets.display->setText(PlayerMessages::Field::NextUp, status.description);
        m_wait = Wait::Retry;
        m_retry.start();
        return true;
    }
    }
    return false;
}

// Starts loading the picture at path into the picture field; the message's handling waits for
// it unless it is done at once.
void MessageRunner::startPicture(const QString &path, bool isDefault)
{
    if (path.isEmpty() || !m_targets.pictures) {
        pictureFailed(isDefault);
        return;
    }
    m_wait = isDefault ? Wait::DefaultPicture : Wait::Picture;
    m_picturePath = path;
    m_targets.pictures->load(path, m_targets.display->pictureSize());
}

void MessageRunner::noteTime(PlayerMessages::Field field, const QString &text)
{
    // Read as any player may write it: a hint missed costs a slower picture, nothing else.
    constexpr auto Lenient = PlayerMessages::TimeForm::Lenient;
    if (field == PlayerMessages::Field::TotalTime) {
        m_totalSeconds = PlayerMessages::secondsOf(text, Lenient).value_or(-1);
        return;
    }
    if (field != PlayerMessages::Field::Time || m_totalSeconds < 0 || !m_targets.pictures)
        return;
    const std::optional<qint64> elapsed = PlayerMessages::secondsOf(text, Lenient);
    if (!elapsed || *elapsed > m_totalSeconds)
        return;
    const std::chrono::seconds remaining { m_totalSeconds - *elapsed };
    if (remaining <= NearEnd)
        m_targets.pictures->expectSoon(remaining);
}

void MessageRunner::showDefaultPicture()
{
    if (m_targets.settings->get(SettingsKeys::PictureSection, SettingsKeys::Name, QString())
            .isEmpty()) {
        m_targets.display->setPicture(QImage());
        return;
    }
    startPicture(
        m_targets.settings->get(SettingsKeys::PictureSection, SettingsKeys::FullPath, QString()),
        true);
}

void MessageRunner::pictureFailed(bool wasDefault)
{
    if (!wasDefault) {
        showDefaultPicture();
        return;
    }
    m_targets.display->setPicture(QImage());
}

void MessageRunner::pictureFinished(bool ok, const QImage &image)
{
    if ((m_wait != Wait::Picture && m_wait != Wait::DefaultPicture) || m_isStopped)
        return;
    const bool wasDefault = m_wait == Wait::DefaultPicture;
    m_wait = Wait::None;
    // Named and default pictures apart: when both fail, each item would otherwise say both again.
    QString &lastFailed = wasDefault ? m_failedDefault : m_failedPicture;
    if (ok) {
        m_targets.display->setPicture(image);
        lastFailed.clear();
    } else {
        // Once for each picture that fails, not again each time the player names it anew.
        if (m_picturePath != lastFailed) {
            const QString why = m_targets.pictures->errorString();
            qCWarning(lcPicture).noquote()
                << QStringLiteral("the picture %1 could not be shown%2")
                       .arg(m_picturePath, why.isEmpty() ? QString() : QStringLiteral(": ") + why);
            lastFailed = m_picturePath;
        }
        pictureFailed(wasDefault);
    }
    if (m_wait != Wait::None)
        return; // the default picture is loading in its place
    ++m_nextEffect;
    runEffects();
    runJobs();
}
