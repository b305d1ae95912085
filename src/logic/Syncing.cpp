/*
 * Brings the LAN sync pair up and down in a fixed order: the server goes up first, since the UDP
 * side is started with its port, and comes down last. Either coroutine may outlive the object, so
 * after a wait it tests a QPointer before touching a member again.
 */
#include "logic/Syncing.h"

#include "logic/async.h"

#include <QPointer>

Syncing::Syncing(std::unique_ptr<UdpHandler> udp, std::unique_ptr<WsHandler> ws, QObject* parent)
    : QObject(parent), udpHandler(std::move(udp)), wsHandler(std::move(ws)) {}

Syncing::~Syncing() {
    if (udpHandler) udpHandler->close();
}

QCoro::Task<> Syncing::activateNetwork() {
    QPointer<Syncing> self(this);
    std::exception_ptr failure;
    try {
        auto serving = wsHandler->startServer();
        co_await std::move(serving);
        if (!self) co_return;
        auto starting = udpHandler->start(wsHandler->serverPort());
        co_await std::move(starting);
    } catch (...) {
        // Kept for later: co_await is not allowed inside a catch handler, and undoing the start
        // has to wait for stopServer.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        udpHandler->close();
        auto stopping = wsHandler->stopServer();
        co_await std::move(stopping);
        std::rethrow_exception(failure);
    }
    startWithoutWaiting(udpHandler->startBroadcastSelfInfo(), QStringLiteral("startBroadcastSelfInfo"));
    active = true;
}

QCoro::Task<> Syncing::deactivateNetwork() {
    QPointer<Syncing> self(this);
    udpHandler->stopBroadcastSelfInfo();
    udpHandler->close();
    if (wsHandler->isConnectionOpenOrConnecting()) {
        auto closing = wsHandler->closeCurrChannel();
        co_await std::move(closing);
        if (!self) co_return;
    }
    auto stopping = wsHandler->stopServer();
    co_await std::move(stopping);
    if (self) active = false;
}
