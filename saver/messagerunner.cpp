// SPDX-License-Identifier: MIT
#include "messagerunner.h"

#include "devicelink.h"
#include "pictureloader.h"
#include "playerlink.h"
#include "saverdisplay.h"
#include "saverlog.h"
#include "settingsstore.h"

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;
using PlayerMessages::Effect;
using PlayerMessages::Field;

constexpr int RetryInterval = 10000;
// Long enough for most covers to decode, short enough that the new title never seems late.
constexpr std::chrono::milliseconds PictureWait { 250 };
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
    m_pictureLimit.setSingleShot(true);
    connect(&m_pictureLimit, &QTimer::timeout, this, &MessageRunner::pictureWaitOver);
    if (m_targets.pictures)
        connect(m_targets.pictures, &PictureLoader::finished, this,
                &MessageRunner::pictureFinished);
}

void MessageRunner::pushMessage(const QString &device, const QString &message)
{
    JobQueue::Job job = JobQueue::Job::event(device, message);
    job.arrival = Clock::now();
    // Told on arrival, not in its turn: a player that speaks is there, whatever waits before it.
    if (job.message && job.message->kind != PlayerMessages::Message::Kind::Echo)
        m_targets.display->heardFromPlayer();
    push(std::move(job));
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
    m_pictureLimit.stop();
    if (m_targets.pictures)
        m_targets.pictures->stop();
    m_load = Load::None;
    m_queue.clear();
    m_effects.clear();
    m_nextEffect = 0;
    m_heldTexts.clear();
    m_isHolding = false;
    m_wait = Wait::None;
}

void MessageRunner::push(JobQueue::Job job)
{
    if (m_isStopped)
        return;
    // A newer item replaces everything an earlier one would still set: its decode is stopped
    // (also one that goes on after the picture wait ran out), and if the earlier one still waits
    // for its picture, the rest of its steps and its held texts are dropped.
    if (m_queue.push(std::move(job))) {
        if (m_load != Load::None) {
            m_targets.pictures->cancel();
            m_load = Load::None;
        }
        if (m_wait == Wait::Picture) {
            m_pictureLimit.stop();
            m_wait = Wait::None;
            m_effects.clear();
            m_nextEffect = 0;
            m_heldTexts.clear();
            m_isHolding = false;
        }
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
            if (job.message->kind == PlayerMessages::Message::Kind::Playing)
                beginItem(job.arrival);
            runEffects();
        }
    }
    m_isRunning = false;
}

void MessageRunner::beginItem(Clock::time_point arrival)
{
    m_itemArrival = arrival;
    const auto isShown = [this](const Effect &effect) {
        return effect.kind != Effect::Kind::SetText || effect.field == Field::Time
            || effect.field == Field::NextUp
            || m_shownTexts[std::size_t(effect.field)] == effect.text;
    };
    if (!m_hasShownItem || !std::all_of(m_effects.begin(), m_effects.end(), isShown)) {
        m_isHolding = true;
        return;
    }
    const auto isPicture = [](const Effect &effect) {
        return effect.kind == Effect::Kind::LoadPicture
            || effect.kind == Effect::Kind::LoadDefaultPicture;
    };
    m_effects.erase(std::remove_if(m_effects.begin(), m_effects.end(),
                                   [&](const Effect &effect) { return !isPicture(effect); }),
                    m_effects.end());
}

void MessageRunner::applyText(const Effect &effect)
{
    m_targets.display->setText(effect.field, effect.text);
    m_shownTexts[std::size_t(effect.field)] = effect.text;
    noteTime(effect.field, effect.text);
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
        if (m_isHolding)
            m_heldTexts.push_back(effect);
        else
            applyText(effect);
        return true;
    case Kind::SetEchoSeen:
        m_targets.link->echoReplied();
        return true;
    case Kind::SetPlaybackState:
        m_targets.display->setPlaybackState(effect.state);
        return true;
    case Kind::LoadPicture:
        startPicture(effect.text, Load::Named);
        waitForPicture();
        return true;
    case Kind::LoadDefaultPicture:
        showDefaultPicture();
        waitForPicture();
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

void MessageRunner::waitForPicture()
{
    // A picture done at once (none named, none stored) needs no wait.
    if (m_load == Load::None)
        return;
    m_wait = Wait::Picture;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        m_itemArrival + PictureWait - Clock::now());
    m_pictureLimit.start(std::max(left, std::chrono::milliseconds::zero()));
}

void MessageRunner::pictureWaitOver()
{
    if (m_wait != Wait::Picture || m_isStopped)
        return;
    // The texts show now with no picture: never with the previous item's. The load goes on, and
    // its picture shows when it is ready.
    if (m_isHolding)
        showPicture(QImage());
    resume();
}

void MessageRunner::resume()
{
    m_wait = Wait::None;
    ++m_nextEffect;
    runEffects();
    runJobs();
}

void MessageRunner::showPicture(const QImage &picture)
{
    m_targets.display->setPicture(picture);
    if (!m_isHolding)
        return;
    m_isHolding = false;
    for (const Effect &effect : std::exchange(m_heldTexts, {}))
        applyText(effect);
    m_hasShownItem = true;
}

// Starts loading the picture at path into the picture field; m_load says whether it is under way
// or already done.
void MessageRunner::startPicture(const QString &path, Load which)
{
    if (path.isEmpty() || !m_targets.pictures) {
        pictureFailed(which);
        return;
    }
    m_load = which;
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
        showPicture(QImage());
        return;
    }
    startPicture(
        m_targets.settings->get(SettingsKeys::PictureSection, SettingsKeys::FullPath, QString()),
        Load::Default);
}

void MessageRunner::pictureFailed(Load which)
{
    if (which == Load::Named)
        showDefaultPicture();
    else
        showPicture(QImage());
}

void MessageRunner::pictureFinished(bool ok, const QImage &image)
{
    if (m_load == Load::None || m_isStopped)
        return;
    const Load loaded = std::exchange(m_load, Load::None);
    if (ok) {
        showPicture(image);
    } else {
        // Once for each picture in a run, not again each time a player names it anew, nor for
        // bad covers that take turns.
        if (!m_failedPictures.contains(m_picturePath)) {
            const QString why = m_targets.pictures->errorString();
            qCWarning(lcPicture).noquote()
                << QStringLiteral("the picture %1 could not be shown%2")
                       .arg(m_picturePath, why.isEmpty() ? QString() : QStringLiteral(": ") + why);
            m_failedPictures.insert(m_picturePath);
        }
        pictureFailed(loaded);
    }
    // The default picture loading in its place, or a picture that comes after the wait ran out.
    if (m_load != Load::None || m_wait != Wait::Picture)
        return;
    m_pictureLimit.stop();
    resume();
}
