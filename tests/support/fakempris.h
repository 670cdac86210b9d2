// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

// A fake MPRIS player on a bus connection of its own, for what a real player can't show: a
// TrackList, two names, answers of any type, a player that answers late, one that clears its
// metadata as it stops or announces changes only by invalidating properties. It answers
// org.freedesktop.DBus.Properties Get and GetAll from its property maps, records every other call
// ("Next", "SetPosition(/t/2,0)") and announces changes as players do.
class FakeMpris : public QDBusVirtualObject
{
    Q_OBJECT
public:
    static inline const QString Path = QStringLiteral("/org/mpris/MediaPlayer2");
    static inline const QString Root = QStringLiteral("org.mpris.MediaPlayer2");
    static inline const QString Player = QStringLiteral("org.mpris.MediaPlayer2.Player");
    static inline const QString TrackList = QStringLiteral("org.mpris.MediaPlayer2.TrackList");

    // Connects to the bus at address under connectionName and takes each of the bus names.
    FakeMpris(const QString &address, const QString &connectionName, const QStringList &names)
        : m_connectionName(connectionName)
        , m_bus(QDBusConnection::connectToBus(address, connectionName))
    {
        qDBusRegisterMetaType<QList<QVariantMap>>();
        m_properties[Root] = { { QStringLiteral("Identity"), QStringLiteral("Fake") },
                               { QStringLiteral("HasTrackList"), false } };
        m_properties[Player] = {
            { QStringLiteral("PlaybackStatus"), QStringLiteral("Stopped") },
            { QStringLiteral("Rate"), 1.0 },
            { QStringLiteral("Position"), qlonglong(0) },
            { QStringLiteral("Metadata"), QVariantMap() },
            { QStringLiteral("LoopStatus"), QStringLiteral("None") },
            { QStringLiteral("CanPlay"), true },
            { QStringLiteral("CanPause"), true },
            { QStringLiteral("CanGoNext"), true },
            { QStringLiteral("CanGoPrevious"), true },
            { QStringLiteral("CanSeek"), true },
            { QStringLiteral("CanControl"), true },
        };
        m_bus.registerVirtualObject(Path, this);
        for (const QString &name : names)
            m_bus.registerService(name);
    }
    ~FakeMpris() override { leave(); }

    bool isConnected() const { return m_bus.isConnected(); }
    // Leaves the bus: every name goes with the connection.
    void leave()
    {
        if (m_bus.isConnected()) {
            m_bus.unregisterObject(Path);
            QDBusConnection::disconnectFromBus(m_connectionName);
            m_bus = QDBusConnection(QString());
        }
    }

    // Answers to Get and GetAll come this late (0: at once).
    int answerDelay = 0;
    // Answers held back by answerDelay, not sent yet.
    int pendingAnswers = 0;
    // The calls to methods other than Get and GetAll, in order, with their arguments.
    QStringList calls;

    QVariant property(const QString &interface, const QString &name) const
    {
        return m_properties.value(interface).value(name);
    }

    // Sets properties of the Player (or another) interface and announces them.
    void set(const QVariantMap &changed, const QString &interface = Player)
    {
        for (auto it = changed.cbegin(); it != changed.cend(); ++it)
            m_properties[interface].insert(it.key(), it.value());
        QDBusMessage signal
            = QDBusMessage::createSignal(Path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                         QStringLiteral("PropertiesChanged"));
        signal << interface << changed << QStringList();
        m_bus.send(signal);
    }

    // Plays, with this track when one is given.
    void play(const QVariantMap &metadata = {})
    {
        QVariantMap changed { { QStringLiteral("PlaybackStatus"), QStringLiteral("Playing") } };
        if (!metadata.isEmpty())
            changed.insert(QStringLiteral("Metadata"), metadata);
        set(changed);
    }

    // Pauses with the position at microseconds.
    void pauseAt(qlonglong position)
    {
        set({ { QStringLiteral("PlaybackStatus"), QStringLiteral("Paused") },
              { QStringLiteral("Position"), position } });
    }

    // Stops as some players do: the metadata is emptied first, then the status says Stopped.
    // left: what the player keeps of its metadata once stopped (mpv keeps a track id).
    void stopClearingMetadata(const QVariantMap &left = {})
    {
        set({ { QStringLiteral("Metadata"), left } });
        set({ { QStringLiteral("PlaybackStatus"), QStringLiteral("Stopped") },
              { QStringLiteral("Position"), qlonglong(0) } });
    }

    // Changes properties and announces only their names, as invalidated: clients read them.
    void invalidateOnly(const QVariantMap &changed, const QString &interface = Player)
    {
        for (auto it = changed.cbegin(); it != changed.cend(); ++it)
            m_properties[interface].insert(it.key(), it.value());
        QDBusMessage signal
            = QDBusMessage::createSignal(Path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                         QStringLiteral("PropertiesChanged"));
        signal << interface << QVariantMap() << changed.keys();
        m_bus.send(signal);
    }

    // The cover comes in a later message, as some players find it only after the track started.
    void addArtLater(const QString &artUrl)
    {
        QVariantMap metadata = property(Player, QStringLiteral("Metadata")).toMap();
        metadata.insert(QStringLiteral("mpris:artUrl"), artUrl);
        set({ { QStringLiteral("Metadata"), metadata } });
    }

    void seeked(qlonglong position)
    {
        m_properties[Player].insert(QStringLiteral("Position"), position);
        QDBusMessage signal = QDBusMessage::createSignal(Path, Player, QStringLiteral("Seeked"));
        signal << position;
        m_bus.send(signal);
    }

    // Offers a TrackList of these tracks (each map holds its mpris:trackid) and announces it.
    void setTracks(const QList<QVariantMap> &tracks)
    {
        m_tracks = tracks;
        m_properties[Root].insert(QStringLiteral("HasTrackList"), true);
        QList<QDBusObjectPath> ids;
        for (const QVariantMap &track : tracks)
            ids.append(
                qvariant_cast<QDBusObjectPath>(track.value(QStringLiteral("mpris:trackid"))));
        m_properties[TrackList] = { { QStringLiteral("Tracks"), QVariant::fromValue(ids) },
                                    { QStringLiteral("CanEditTracks"), false } };
        QDBusMessage signal
            = QDBusMessage::createSignal(Path, TrackList, QStringLiteral("TrackListReplaced"));
        signal << QVariant::fromValue(ids)
               << QVariant::fromValue(ids.isEmpty() ? QDBusObjectPath("/") : ids.constFirst());
        m_bus.send(signal);
    }

    QString introspect(const QString &) const override
    {
        // Deliberately sparse, as some players' is: clients must not rely on it.
        return QStringLiteral("<interface name=\"org.mpris.MediaPlayer2.Player\"/>");
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            const QString interface = message.arguments().value(0).toString();
            QDBusMessage reply;
            if (member == QLatin1String("GetAll")) {
                reply = message.createReply(QVariant(m_properties.value(interface)));
            } else if (member == QLatin1String("Get")) {
                const QString name = message.arguments().value(1).toString();
                if (!m_properties.value(interface).contains(name))
                    reply = message.createErrorReply(QDBusError::InvalidArgs, name);
                else
                    reply = message.createReply(QVariant::fromValue(
                        QDBusVariant(m_properties.value(interface).value(name))));
            } else {
                return false;
            }
            answer(message, reply, connection);
            return true;
        }
        if (message.interface() == TrackList && member == QLatin1String("GetTracksMetadata")) {
            QList<QVariantMap> tracks;
            QList<QDBusObjectPath> ids;
            message.arguments().value(0).value<QDBusArgument>() >> ids;
            for (const QDBusObjectPath &id : std::as_const(ids)) {
                for (const QVariantMap &track : std::as_const(m_tracks)) {
                    if (qvariant_cast<QDBusObjectPath>(track.value(QStringLiteral("mpris:trackid")))
                        == id)
                        tracks.append(track);
                }
            }
            answer(message, message.createReply(QVariant::fromValue(tracks)), connection);
            return true;
        }
        if (message.interface() == Player) {
            QStringList arguments;
            for (const QVariant &argument : message.arguments()) {
                arguments.append(argument.metaType() == QMetaType::fromType<QDBusObjectPath>()
                                     ? qvariant_cast<QDBusObjectPath>(argument).path()
                                     : argument.toString());
            }
            calls.append(arguments.isEmpty() ? member
                                             : member + QLatin1Char('(')
                                 + arguments.join(QLatin1Char(',')) + QLatin1Char(')'));
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    void answer(const QDBusMessage &message, const QDBusMessage &reply,
                const QDBusConnection &connection)
    {
        if (answerDelay <= 0) {
            connection.send(reply);
            return;
        }
        message.setDelayedReply(true);
        ++pendingAnswers;
        QTimer::singleShot(answerDelay, this, [this, reply, connection] {
            --pendingAnswers;
            connection.send(reply);
        });
    }

    QString m_connectionName;
    QDBusConnection m_bus;
    QHash<QString, QVariantMap> m_properties;
    QList<QVariantMap> m_tracks;
};
