#pragma once

#include "logic/udp/UdpHandler.h"
#include "logic/ws/WsHandler.h"

#include <QCoroTask>
#include <QObject>

#include <memory>

// The handler set of LAN sync: the discovery endpoint and the sync engine, and whether they run.
class Syncing : public QObject {
    Q_OBJECT

public:
    Syncing(std::unique_ptr<UdpHandler> udpHandler, std::unique_ptr<WsHandler> wsHandler, QObject* parent = nullptr);
    ~Syncing() override;

    std::unique_ptr<UdpHandler> udpHandler;
    std::unique_ptr<WsHandler> wsHandler;
    bool active = false;

    // Starts the sync server, then the endpoint on the server's port, then the "INFO" loop. A failed
    // step undoes the ones before it (no server left listening, no socket left bound) and rethrows.
    QCoro::Task<> activateNetwork();
    // Stops announcing, closes the socket and the channel, stops the server.
    QCoro::Task<> deactivateNetwork();
};
