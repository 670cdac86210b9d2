// SPDX-License-Identifier: MIT
#include "sessionsaverwatch.h"

#include "dbuscall.h"
#include "idlelog.h"

#include <QDBusMessage>
#include <QDBusServiceWatcher>

#include <algorithm>

namespace {

// Each name's service, interface and object path are alike: org.mate.ScreenSaver at
// /org/mate/ScreenSaver, and so on.
const QStringList Names
    = { QStringLiteral("org.mate.ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver") };

// A leading slash is added and the dots become slashes: "org.mate.ScreenSaver" gives
// "/org/mate/ScreenSaver".
QString pathOf(const QString &name)
{
    return QLatin1Char('/') + QString(name).replace(QLatin1Char('.'), QLatin1Char('/'));
}

} // namespace

SessionSaverWatch::SessionSaverWatch(const QDBusConnection &bus, int callTimeoutMilliseconds,
                                     QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_callTimeout(callTimeoutMilliseconds)
{ }

void SessionSaverWatch::start()
{
    if (!m_bus.isConnected())
        return;
    auto *owners = new QDBusServiceWatcher(this);
    owners->setConnection(m_bus);
    owners->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    // Any owner change, whether a saver arrives or leaves, marks that name inactive. A newcomer
    // counts again only once it reports itself active.
    connect(owners, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &name, const QString &, const QString &) { set(name, false); });
    for (const QString &name : Names) {
        owners->addWatchedService(name);
        // Any object path: KDE sends its signals from /ScreenSaver as well.
        m_bus.connect(name, QString(), name, QStringLiteral("ActiveChanged"), this,
                      SLOT(onActiveChanged(bool)));
        QDBusMessage ask
            = QDBusMessage::createMethodCall(name, pathOf(name), name, QStringLiteral("GetActive"));
        // Auto-start is off so that asking never launches a saver that isn't already running.
        ask.setAutoStartService(false);
        // The callback stores the reply's first argument, read as a bool, as that name's state.
        DBusCall::callAsync(m_bus, ask, m_callTimeout, this,
                            [this, name](const QDBusMessage &reply) {
                                set(name, DBusCall::firstArgument(reply).toBool());
                            });
    }
}

bool SessionSaverWatch::isActive() const
{
    // The watch is active when any recorded name is. An empty map, before any answer, gives false.
    return std::any_of(m_isActive.cbegin(), m_isActive.cend(), [](bool is) { return is; });
}

// message() comes from QDBusContext and is the incoming bus signal. Its interface names the saver
// even when it is sent from another path, and set() ignores interfaces outside Names.
void SessionSaverWatch::onActiveChanged(bool isActive)
{
    set(message().interface(), isActive);
}

void SessionSaverWatch::set(const QString &name, bool isActive)
{
    if (!Names.contains(name))
        return;
    // The overall state is compared before and after the insert, so only a flip of the any-of
    // result emits. If GNOME's saver turns active while MATE's already is, nothing is emitted.
    // !wasActive equals the new overall state.
    const bool wasActive = this->isActive();
    m_isActive.insert(name, isActive);
    if (this->isActive() != wasActive) {
        qCDebug(lcIdle, "%s: %s", qPrintable(name), isActive ? "active" : "inactive");
        Q_EMIT activeChanged(!wasActive);
    }
}
