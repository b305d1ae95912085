#pragma once

#include "logic/Json.h"
#include "logic/Logger.h"
#include "logic/PairCandidate.h"
#include "logic/enums.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QUdpSocket;

// The UDP endpoint of LAN discovery: announces this copy to the multicast group, and hands the
// announcements and pairing requests of the other copies to the network state.
class UdpHandler : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<qint64()>;
    static constexpr int infoPeriodMs = 80;

    UdpHandler(QString ip, QString multicastGroup, int udpPort, QString name,
               std::function<void(const PairCandidate&)> addPairCandidate,
               std::function<void(const QString&, int)> pairRequestHandler,
               std::function<void(NetworkError)> setNetworkError, Clock clock, QObject* parent = nullptr);
    ~UdpHandler() override;

    QString ip;             // written into every datagram; identifies own datagrams
    QString multicastGroup; // joined and sent to
    int udpPort;            // bound and sent to
    int wsPort = 0;         // the sync server's port, written into every datagram
    QString name;           // the device name, written into "INFO"
    std::function<void(const PairCandidate&)> addPairCandidate; // every foreign "INFO"
    std::function<void(const QString&, int)> pairRequestHandler; // every foreign "PAIR_REQUEST"
    std::function<void(NetworkError)> setNetworkError;           // the socket failed
    std::unique_ptr<QUdpSocket> socket; // bound to the group's port on every IPv4 address
    bool isBroadcasting = false;        // keeps the "INFO" loop running

    // Stores the server port, binds, then listens. Throws AppException when binding fails.
    QCoro::Task<> start(int wsPort);
    QCoro::Task<> bind();
    bool listenBroadcast();
    // Sends one "INFO" at once, then one every 80 ms until stopBroadcastSelfInfo.
    QCoro::Task<> startBroadcastSelfInfo();
    void stopBroadcastSelfInfo();
    // The target is only carried along: a request goes to the group like every datagram.
    void sendPairRequest(const QString& ip, int udpPort);
    void close();

    Json infoMessage() const;
    Json pairRequestMessage() const;
    // One datagram from `sender`: announcements and requests of others reach the callbacks, own
    // ones and anything malformed are dropped silently.
    void _broadcasLitener(const QByteArray& bytes, const QHostAddress& sender);
    bool _isSelf(const QString& ip, int wsPort) const { return ip == this->ip && wsPort == this->wsPort; }
    void log(const QString& text);

private:
    void _sendMulticast(const QByteArray& bytes);
    void _readPending();
    void _onError(QUdpSocket* failed);
    void _infoHandle(const Json& map, const QHostAddress& sender);

    Clock _clock;
    // Sends from the chosen address, so that receivers see it as the datagram's source.
    std::unique_ptr<QUdpSocket> _sender;
    quint64 _loop = 0; // tells a stopped "INFO" loop from a newer one
    Logger _logger{QString()};
};
