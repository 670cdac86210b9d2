// SPDX-License-Identifier: MIT
// Fuzz target: any bytes as a message from the player. The handling must never crash, what it
// asks for must keep its shape whatever the input, and what parses writes back.
#include "playermessages.h"

#include <QRegularExpression>

#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString message
        = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    static const QRegularExpression itemRequest(
        QStringLiteral("^playlist_getitem\\[ [1-9][0-9]*\\]$"));

    for (const PlayerMessages::Effect &effect :
         PlayerMessages::handle(PlayerMessages::ReceiveDevice, message)) {
        if (effect.kind == PlayerMessages::Effect::Kind::Send)
            check(effect.text == PlayerMessages::PointerRequest
                  || itemRequest.match(effect.text).hasMatch());
    }
    check(PlayerMessages::handle(QStringLiteral("cdj"), message).empty());

    // Whatever reads as a message writes back as a message of the same kind.
    if (const auto parsed = PlayerMessages::parse(message)) {
        const auto again = PlayerMessages::parse(PlayerMessages::write(*parsed));
        check(again && again->kind == parsed->kind);
    }

    const QString doubled = PlayerMessages::doubleAmpersands(message);
    check(doubled.size() == message.size() + message.count(QLatin1Char('&')));
    return 0;
}
