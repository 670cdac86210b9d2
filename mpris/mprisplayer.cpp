// SPDX-License-Identifier: MIT
#include "mprisplayer.h"

#include "dbuscall.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace {

// The standard D-Bus properties interface: GetAll, Get and the PropertiesChanged signal all go
// through it, whichever MPRIS interface they concern.
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Peels off every QDBusVariant layer in turn, so a value wrapped twice still yields its inner
// value; anything that is no QDBusVariant passes through unchanged.
QVariant unwrapped(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

// An a{sv} as QtDBus hands it over: still marshalled inside a variant, or already a map.
QVariantMap asMap(const QVariant &raw)
{
    // Still marshalled, it is read as a map only when its signature is exactly a{sv}; any other
    // signature gives an empty map instead of a misread one.
    const QVariant value = unwrapped(raw);
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
        if (argument.currentSignature() == QLatin1String("a{sv}"))
            return qdbus_cast<QVariantMap>(argument);
        return {};
    }
    return value.toMap();
}

// Anything but exactly "Playing" or "Paused" counts as Stopped, including a missing value or a
// differently cased "playing".
PlayerChoice::Status parseStatus(const QVariant &value)
{
    const QString text = unwrapped(value).toString();
    if (text == QLatin1String("Playing"))
        return PlayerChoice::Status::Playing;
    if (text == QLatin1String("Paused"))
        return PlayerChoice::Status::Paused;
    return PlayerChoice::Status::Stopped;
}

}

MprisPlayer::MprisPlayer(const QDBusConnection &bus, const QString &busName, const QString &owner,
                         int timeoutMilliseconds, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_busName(busName)
    , m_owner(owner)
    , m_timeout(timeoutMilliseconds)
{
    // Signals by the unique owner: a well-known name may pass to another process meanwhile.
    const QString sender = m_owner.isEmpty() ? m_busName : m_owner;
    // Subscribes to PropertiesChanged for every interface at the object path; onPropertiesChanged
    // sorts them by interface name.
    m_bus.connect(sender, ObjectPath, PropertiesInterface, QStringLiteral("PropertiesChanged"),
                  this, SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    m_bus.connect(sender, ObjectPath, PlayerInterface, QStringLiteral("Seeked"), this,
                  SLOT(onSeeked(qlonglong)));
    // All four TrackList signals lead to the same slot, which re-reads the whole list rather than
    // applying what each signal carries.
    for (const char *signal :
         { "TrackListReplaced", "TrackAdded", "TrackRemoved", "TrackMetadataChanged" }) {
        m_bus.connect(sender, ObjectPath, TrackListInterface, QLatin1String(signal), this,
                      SLOT(onTrackListChanged()));
    }
    // Read only after subscribing, so a change announced while these answers are on their way is
    // still received.
    readAll(RootInterface);
    // The answer to the Player reading is what makes the player known; the root reading supplies
    // HasTrackList.
    readAll(PlayerInterface);
}

// Each disconnect must name the same sender, path, interface, signal and slot as its connect to
// match; the sender is recomputed the same way from the unchanged names.
MprisPlayer::~MprisPlayer()
{
    const QString sender = m_owner.isEmpty() ? m_busName : m_owner;
    m_bus.disconnect(sender, ObjectPath, PropertiesInterface, QStringLiteral("PropertiesChanged"),
                     this, SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    m_bus.disconnect(sender, ObjectPath, PlayerInterface, QStringLiteral("Seeked"), this,
                     SLOT(onSeeked(qlonglong)));
    for (const char *signal :
         { "TrackListReplaced", "TrackAdded", "TrackRemoved", "TrackMetadataChanged" }) {
        m_bus.disconnect(sender, ObjectPath, TrackListInterface, QLatin1String(signal), this,
                         SLOT(onTrackListChanged()));
    }
}

// A name never received, or any property before the first reading, gives an invalid QVariant and
// so false.
bool MprisPlayer::can(const char *property) const
{
    return unwrapped(m_capabilities.value(QLatin1String(property))).toBool();
}

// Linear search on each Track's own id; the first match wins, and an unlisted id gives an empty
// Track.
Track MprisPlayer::listedTrack(const QString &id) const
{
    for (const Track &track : m_listedTracks) {
        if (track.id == id)
            return track;
    }
    return {};
}

// Addressed to the well-known bus name, while signals are followed by the owner.
QDBusMessage MprisPlayer::message(const QString &interface, const QString &method,
                                  const QVariantList &arguments) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(m_busName, ObjectPath, interface, method);
    message.setArguments(arguments);
    message.setAutoStartService(false);
    return message;
}

// Only a ReplyMessage reaches handle: an error or a timeout is dropped, leaving the player's state
// as it was.
template<typename Handle> void MprisPlayer::ask(const QDBusMessage &message, Handle handle)
{
    DBusCall::callAsync(m_bus, message, m_timeout, this, [handle](const QDBusMessage &reply) {
        if (reply.type() == QDBusMessage::ReplyMessage)
            handle(reply.arguments());
    });
}

void MprisPlayer::readAll(const QString &interface)
{
    ask(message(PropertiesInterface, QStringLiteral("GetAll"), { interface }),
        [this, interface](const QVariantList &reply) {
            if (!reply.isEmpty())
                apply(interface, asMap(reply.constFirst()));
            // Set on the first successful Player reading, even an empty one, and statusChanged is
            // emitted even when the status stays Stopped, so the owner re-chooses with this player
            // now a candidate.
            if (interface == PlayerInterface && !m_isKnown) {
                m_isKnown = true;
                Q_EMIT statusChanged();
            }
        });
}

void MprisPlayer::readPosition()
{
    ask(message(PropertiesInterface, QStringLiteral("Get"),
                { PlayerInterface, QStringLiteral("Position") }),
        [this](const QVariantList &reply) {
            // A reply that holds no readable microsecond value emits nothing.
            const auto position
                = reply.isEmpty() ? std::nullopt : TrackData::microseconds(reply.constFirst());
            if (position)
                Q_EMIT positionRead(*position, false);
        });
}

void MprisPlayer::call(const QString &method, const QVariantList &arguments)
{
    // The empty handler discards the reply; a failed call leaves no trace.
    ask(message(PlayerInterface, method, arguments), [](const QVariantList &) {});
}

void MprisPlayer::onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                      const QStringList &invalidated)
{
    // The TrackList's changed values are ignored; the whole list is read again.
    if (interface == TrackListInterface) {
        readTrackList();
        return;
    }
    // Changed values are applied first; invalidated names then cost a full GetAll of that
    // interface, while invalidations elsewhere are ignored.
    apply(interface, changed);
    // A player may only say that a value changed; the new one is read.
    if (!invalidated.isEmpty() && (interface == PlayerInterface || interface == RootInterface))
        readAll(interface);
}

void MprisPlayer::onSeeked(qlonglong position)
{
    // Passed with isSeek true, so a listener can tell an announced jump from a reading it asked
    // for.
    Q_EMIT positionRead(position, true);
}

void MprisPlayer::onTrackListChanged()
{
    readTrackList();
}

void MprisPlayer::apply(const QString &interface, const QVariantMap &properties)
{
    // Of the root interface only HasTrackList matters; each report of it re-reads the list, which
    // readTrackList empties when it is false.
    if (interface == RootInterface) {
        const auto has = properties.constFind(QStringLiteral("HasTrackList"));
        if (has != properties.cend()) {
            m_hasTrackList = unwrapped(*has).toBool();
            readTrackList();
        }
        return;
    }
    if (interface != PlayerInterface)
        return;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        // Every Can* property is kept raw and overwritten on each report; can() unwraps it when
        // asked.
        if (it.key().startsWith(QLatin1String("Can")))
            m_capabilities.insert(it.key(), *it);
    }
    if (const auto loop = properties.constFind(QStringLiteral("LoopStatus"));
        loop != properties.cend())
        m_loopStatus = unwrapped(*loop).toString();
    if (const auto rate = properties.constFind(QStringLiteral("Rate")); rate != properties.cend()) {
        bool ok = false;
        const double value = unwrapped(*rate).toDouble(&ok);
        // A rate that won't convert to a double (a string, say) leaves the old rate; the signal
        // goes out only on a real change.
        if (ok && value != m_rate) {
            m_rate = value;
            Q_EMIT rateChanged();
        }
    }
    if (const auto metadata = properties.constFind(QStringLiteral("Metadata"));
        metadata != properties.cend()) {
        const Track track = TrackData::fromMetadata(asMap(*metadata));
        if (track != m_track) {
            m_track = track;
            Q_EMIT trackChanged();
        }
    }
    // The status is applied last, so a statusChanged listener already sees the track and rate from
    // the same update.
    if (const auto status = properties.constFind(QStringLiteral("PlaybackStatus"));
        status != properties.cend()) {
        const PlayerChoice::Status value = parseStatus(*status);
        if (value != m_status) {
            m_status = value;
            Q_EMIT statusChanged();
        }
    }
}

void MprisPlayer::readTrackList()
{
    // Without a track list, the ids are cleared and the signal emitted only if there were any, so
    // repeated reports of false emit nothing.
    if (!m_hasTrackList) {
        if (!m_trackIds.isEmpty()) {
            m_trackIds.clear();
            m_listedTracks.clear();
            Q_EMIT trackListChanged();
        }
        return;
    }
    // Only the answers to the latest reading count: the list may change while one is on its way.
    const int generation = ++m_trackListGeneration;
    ask(message(PropertiesInterface, QStringLiteral("Get"),
                { TrackListInterface, QStringLiteral("Tracks") }),
        [this, generation](const QVariantList &reply) {
            // Each nested answer checks the generation, so an answer to an outdated reading
            // changes nothing.
            if (generation != m_trackListGeneration || reply.isEmpty())
                return;
            QList<QDBusObjectPath> paths;
            const QVariant value = unwrapped(reply.constFirst());
            // A value that is not marshalled leaves paths empty, and so counts as an empty list.
            if (value.metaType() == QMetaType::fromType<QDBusArgument>())
                qvariant_cast<QDBusArgument>(value) >> paths;
            QStringList ids;
            for (const QDBusObjectPath &path : std::as_const(paths))
                ids.append(path.path());
            // An empty list is applied at once, without asking for metadata.
            if (ids.isEmpty()) {
                m_trackIds.clear();
                m_listedTracks.clear();
                Q_EMIT trackListChanged();
                return;
            }
            QDBusMessage request
                = message(TrackListInterface, QStringLiteral("GetTracksMetadata"), {});
            request.setArguments({ QVariant::fromValue(paths) });
            // ids travel with the request, so m_trackIds is replaced only together with the tracks
            // read for it.
            ask(request, [this, generation, ids](const QVariantList &tracks) {
                if (generation != m_trackListGeneration || tracks.isEmpty())
                    return;
                QList<QVariantMap> maps;
                const QVariant list = tracks.constFirst();
                // Tracks keep the answer's order; listedTrack finds them by their own id, not by
                // position in ids.
                if (list.metaType() == QMetaType::fromType<QDBusArgument>())
                    qvariant_cast<QDBusArgument>(list) >> maps;
                m_listedTracks.clear();
                for (const QVariantMap &map : std::as_const(maps))
                    m_listedTracks.push_back(TrackData::fromMetadata(map));
                m_trackIds = ids;
                Q_EMIT trackListChanged();
            });
        });
}
