// SPDX-License-Identifier: MIT
#pragma once

#include "playerchoice.h"
#include "trackdata.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include <vector>

class QDBusMessage;

// One MPRIS player on the bus, as far as the bridge follows it: its status, its track, its
// position readings, what it allows and its TrackList.
//
// Every property is read by explicit org.freedesktop.DBus.Properties calls, asynchronously with
// a timeout, and never from introspection (some players describe their interfaces wrongly). No
// message the bridge sends may start a service: a player that is gone stays gone.
class MprisPlayer : public QObject
{
    Q_OBJECT
public:
    static inline const QString ObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
    static inline const QString RootInterface = QStringLiteral("org.mpris.MediaPlayer2");
    static inline const QString PlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
    static inline const QString TrackListInterface
        = QStringLiteral("org.mpris.MediaPlayer2.TrackList");

    // Subscribes to the player's signals and reads all its properties.
    MprisPlayer(const QDBusConnection &bus, const QString &busName, const QString &owner,
                int timeoutMilliseconds, QObject *parent = nullptr);
    ~MprisPlayer() override;

    QString busName() const { return m_busName; }
    // Whether the player's properties have been read once; until then it is no candidate.
    bool isKnown() const { return m_isKnown; }
    QString owner() const { return m_owner; }
    PlayerChoice::Status status() const { return m_status; }
    const Track &track() const { return m_track; }
    double rate() const { return m_rate; }
    QString loopStatus() const { return m_loopStatus; }
    bool can(const char *property) const; // "CanPlay", "CanPause", ... ; false until read
    // The TrackList's track ids and their tracks, in order; empty where the player offers none.
    const QStringList &trackIds() const { return m_trackIds; }
    Track listedTrack(const QString &id) const;

    // Asks for the position; positionRead() follows.
    void readPosition();
    // Calls a method of the player's Player interface; the answer is not waited for.
    void call(const QString &method, const QVariantList &arguments = {});

Q_SIGNALS:
    // Also once when the player becomes known.
    void statusChanged();
    void trackChanged();
    void rateChanged();
    // position in microseconds: a reading that was asked for, or a seek the player announced.
    void positionRead(qint64 position, bool isSeek);
    void trackListChanged();

private Q_SLOTS:
    // QtDBus connects bus signals only through these string-named slots.
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                             const QStringList &invalidated);
    void onSeeked(qlonglong position);
    void onTrackListChanged();

private:
    QDBusMessage message(const QString &interface, const QString &method,
                         const QVariantList &arguments) const;
    template<typename Handle> void ask(const QDBusMessage &message, Handle handle);
    void readAll(const QString &interface);
    void apply(const QString &interface, const QVariantMap &properties);
    void readTrackList();

    QDBusConnection m_bus;
    QString m_busName;
    QString m_owner;
    int m_timeout;
    PlayerChoice::Status m_status = PlayerChoice::Status::Stopped;
    Track m_track;
    double m_rate = 1.0;
    QString m_loopStatus;
    QVariantMap m_capabilities;
    bool m_hasTrackList = false;
    QStringList m_trackIds;
    std::vector<Track> m_listedTracks;
    int m_trackListGeneration = 0;
    bool m_isKnown = false;
};
