// SPDX-License-Identifier: MIT
#include "gnomeidlemonitor.h"

#include "dbuscall.h"

#include <QDBusMessage>
#include <QDBusServiceWatcher>

namespace {

const QString Path = QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core");
const QString Interface = QStringLiteral("org.gnome.Mutter.IdleMonitor");

} // namespace

GnomeIdleMonitor::GnomeIdleMonitor(const QDBusConnection &bus, int callTimeoutMilliseconds,
                                   QObject *parent)
    : IdleMonitor(parent)
    , m_bus(bus)
    , m_callTimeout(callTimeoutMilliseconds)
    , m_inhibitQuery(bus, { InhibitQuery::gnomeSession() }, callTimeoutMilliseconds)
{ }

GnomeIdleMonitor::~GnomeIdleMonitor()
{
    // Mutter would drop them with the connection; a bus shared with other users of it is not
    // gone with this object, though.
    for (uint watch : { m_idleWatch, m_activeWatch }) {
        if (watch != 0 && m_bus.isConnected()) {
            QDBusMessage remove = QDBusMessage::createMethodCall(Service, Path, Interface,
                                                                 QStringLiteral("RemoveWatch"));
            remove << watch;
            remove.setAutoStartService(false);
            m_bus.send(remove);
        }
    }
}

template<typename Handle>
void GnomeIdleMonitor::call(const QString &method, const QVariantList &arguments, Handle handle)
{
    QDBusMessage message = QDBusMessage::createMethodCall(Service, Path, Interface, method);
    message.setArguments(arguments);
    message.setAutoStartService(false);
    DBusCall::callAsync(
        m_bus, message, m_callTimeout, this, [this, method, handle](const QDBusMessage &reply) {
            const QVariant value = DBusCall::firstArgument(reply);
            if (value.isValid()) {
                handle(value);
            } else if (!m_hasFailed) {
                m_hasFailed = true;
                Q_EMIT failed(QStringLiteral("Mutter's idle monitor did not answer %1: %2")
                                  .arg(method, reply.errorMessage()));
            }
        });
}

QString GnomeIdleMonitor::start(int afterMilliseconds)
{
    m_after = afterMilliseconds;
    if (!m_bus.isConnected())
        return QStringLiteral("no session bus");
    // Subscribed before any watch is added, so that no firing can come before it.
    if (!m_bus.connect(Service, Path, Interface, QStringLiteral("WatchFired"), this,
                       SLOT(onWatchFired(uint))))
        return QStringLiteral("cannot listen to Mutter's idle monitor: %1")
            .arg(m_bus.lastError().message());
    auto *owner
        = new QDBusServiceWatcher(Service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &GnomeIdleMonitor::onOwnerChanged);

    call(QStringLiteral("AddIdleWatch"), { QVariant::fromValue(quint64(m_after)) },
         [this](const QVariant &id) {
             m_idleWatch = id.toUInt();
             // The watch fires when the idle time crosses the threshold: a session that is
             // already past it says so only through its idle time.
             call(QStringLiteral("GetIdletime"), {}, [this](const QVariant &idle) {
                 if (idle.toULongLong() >= quint64(m_after) && !m_isIdle)
                     setIdle(true);
             });
         });
    return {};
}

void GnomeIdleMonitor::onWatchFired(uint id)
{
    if (id == 0)
        return;
    if (id == m_idleWatch) {
        if (!m_isIdle)
            setIdle(true);
    } else if (id == m_activeWatch) {
        // A user-active watch fires once and is gone.
        m_activeWatch = 0;
        if (m_isIdle)
            setIdle(false);
    }
}

void GnomeIdleMonitor::onOwnerChanged(const QString &, const QString &oldOwner, const QString &)
{
    if (!oldOwner.isEmpty() && !m_hasFailed) {
        m_hasFailed = true;
        Q_EMIT failed(QStringLiteral("Mutter's idle monitor left the session bus"));
    }
}

void GnomeIdleMonitor::addActiveWatch()
{
    if (m_activeWatch != 0)
        return;
    call(QStringLiteral("AddUserActiveWatch"), {}, [this](const QVariant &id) {
        m_activeWatch = id.toUInt();
        // Input between the idle watch firing and this watch's start would go unseen: the idle
        // time tells whether it came.
        call(QStringLiteral("GetIdletime"), {}, [this](const QVariant &idle) {
            if (idle.toULongLong() < quint64(m_after) && m_isIdle)
                setIdle(false);
        });
    });
}

void GnomeIdleMonitor::setIdle(bool isIdle)
{
    m_isIdle = isIdle;
    if (isIdle)
        addActiveWatch();
    Q_EMIT idleChanged(isIdle);
}

void GnomeIdleMonitor::askInhibited(std::function<void(bool)> answer)
{
    m_inhibitQuery.ask(std::move(answer));
}
