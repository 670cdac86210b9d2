// SPDX-License-Identifier: MIT
#include "inhibitquery.h"

#include "dbuscall.h"
#include "desktopservice.h"
#include "idlelog.h"

#include <QDBusError>

#include <memory>

QDBusMessage InhibitQuery::powerManagement()
{
    // Only builds the message; ask() sends it asynchronously.
    return DesktopService::powerManagement().call(QStringLiteral("HasInhibit"));
}

QDBusMessage InhibitQuery::gnomeSession()
{
    return DesktopService::gnomeSession().call(
        QStringLiteral("IsInhibited"), { QVariant::fromValue(DesktopService::GnomeIdleFlag) });
}

InhibitQuery::InhibitQuery(const QDBusConnection &bus, const QList<QDBusMessage> &questions,
                           int timeoutMilliseconds, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_questions(questions)
    , m_timeout(timeoutMilliseconds)
{
    // An empty list would leave ask() with no reply to count down, so its answer would never be
    // called.
    Q_ASSERT(!m_questions.isEmpty());
}

void InhibitQuery::ask(std::function<void(bool)> answer)
{
    struct Pending
    {
        std::function<void(bool)> answer;
        qsizetype open = 0;
        bool isInhibited = false;
    };
    // Every reply callback shares one Pending: with two services, open starts at 2, a true reply
    // leaves 1, a false one leaves 0 and calls answer(true).
    const auto pending
        = std::make_shared<Pending>(Pending { std::move(answer), m_questions.size() });
    for (const QDBusMessage &question : std::as_const(m_questions)) {
        DBusCall::callAsync(
            m_bus, question, m_timeout, this,
            [this, pending, service = question.service()](const QDBusMessage &reply) {
                const QDBusError::ErrorType error = QDBusError(reply).type();
                // Only silence is reported; a service missing from the bus is counted as not
                // inhibiting without a word.
                if ((error == QDBusError::NoReply || error == QDBusError::Timeout)
                    && !m_silentReported.contains(service)) {
                    m_silentReported.insert(service);
                    qCWarning(lcIdle,
                              "%s did not answer in time whether idle is inhibited: counting it "
                              "as not inhibiting",
                              qUtf8Printable(service));
                }
                // |= makes one service saying inhibited decide the result, whatever order the
                // replies come in.
                pending->isInhibited |= DBusCall::firstArgument(reply).toBool();
                if (--pending->open == 0)
                    pending->answer(pending->isInhibited);
            });
    }
}
