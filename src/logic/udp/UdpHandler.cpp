/*
 * Announces this copy to a multicast group and turns the datagrams of other copies into callbacks.
 * start() opens two sockets, one receiving on the group's port and one sending from the chosen
 * address, then subscribes to their signals. Received bytes go through _readPending to
 * _broadcasLitener, which validates them with the helpers before any callback runs. The INFO loop
 * is started separately, after start(), because binding first calls close(), which ends a running
 * loop.
 */
#include "logic/udp/UdpHandler.h"

#include "logic/Exception.h"
#include "logic/udp/helpers.h"

#include <QCoroTimer>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QPointer>
#include <QTimer>
#include <QUdpSocket>

namespace {
// With 5 hops a datagram crosses at most four routers, since each lowers the count and drops it at
// zero; a limit of 1 would keep it on the local subnet.
constexpr int multicastHopLimit = 5;

// The interface that holds `ip`; invalid when none does.
QNetworkInterface interfaceOf(const QHostAddress& ip) {
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry& entry : iface.addressEntries())
            if (entry.ip() == ip) return iface;
    return {};
}
} // namespace

// Opens nothing; the sockets come with start(). The three callbacks may be empty, as each is
// tested before its call, but the clock is called untested and must be set.
UdpHandler::UdpHandler(QString ip_, QString multicastGroup_, int udpPort_, QString name_,
                       std::function<void(const PairCandidate&)> addPairCandidate_,
                       std::function<void(const QString&, int)> pairRequestHandler_,
                       std::function<void(NetworkError)> setNetworkError_, Clock clock, QObject* parent)
    : QObject(parent), ip(std::move(ip_)), multicastGroup(std::move(multicastGroup_)), udpPort(udpPort_),
      name(std::move(name_)), addPairCandidate(std::move(addPairCandidate_)),
      pairRequestHandler(std::move(pairRequestHandler_)), setNetworkError(std::move(setNetworkError_)),
      _clock(std::move(clock)) {}

UdpHandler::~UdpHandler() { close(); }

QCoro::Task<> UdpHandler::start(int wsPort_) {
    wsPort = wsPort_;
    auto binding = bind();
    co_await std::move(binding);
    listenBroadcast();
}

QCoro::Task<> UdpHandler::bind() {
    close();
    const QHostAddress own(ip);
    const QHostAddress group(multicastGroup);
    const QNetworkInterface iface = interfaceOf(own);
    // Without the interface, a machine with no default route cannot send multicast at all.
    if (!iface.isValid()) throw AppException(QStringLiteral("No network interface holds ") + ip);

    auto receiving = std::make_unique<QUdpSocket>();
    if (!receiving->bind(QHostAddress::AnyIPv4, quint16(udpPort), QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        throw AppException(receiving->errorString());
    if (!receiving->joinMulticastGroup(group, iface)) throw AppException(receiving->errorString());

    auto sending = std::make_unique<QUdpSocket>();
    // Port 0 takes any free port, while the own address fixes the datagram's source: with another
    // source, senderIp on the receiving side would find a mismatch with the "ip" field and drop
    // it.
    if (!sending->bind(own, 0)) throw AppException(sending->errorString());
    sending->setMulticastInterface(iface);
    sending->setSocketOption(QAbstractSocket::MulticastTtlOption, multicastHopLimit);
    receiving->setMulticastInterface(iface);
    receiving->setSocketOption(QAbstractSocket::MulticastTtlOption, multicastHopLimit);

    // The members are set only once every step has succeeded, so a throw above leaves both empty:
    // sending then does nothing and listenBroadcast returns false.
    socket = std::move(receiving);
    _sender = std::move(sending);
    co_return;
}

bool UdpHandler::listenBroadcast() {
    if (!socket) return false;
    QUdpSocket* s = socket.get();
    const bool ok = QObject::connect(s, &QUdpSocket::readyRead, this, &UdpHandler::_readPending) &&
                    QObject::connect(s, &QAbstractSocket::errorOccurred, this, [this, s] { _onError(s); });
    QUdpSocket* out = _sender.get();
    if (ok && out) QObject::connect(out, &QAbstractSocket::errorOccurred, this, [this, out] { _onError(out); });
    if (!ok) {
        log(QStringLiteral("Already in use: ") + s->errorString());
        return false;
    }
    // Datagrams that came before the subscription are read now.
    if (s->hasPendingDatagrams()) QTimer::singleShot(0, this, &UdpHandler::_readPending);
    return true;
}

void UdpHandler::_readPending() {
    // A callback may call close(), which empties the socket, so it is tested again before each
    // datagram.
    while (socket && socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram();
        if (!datagram.isValid()) break;
        _broadcasLitener(datagram.data(), datagram.senderAddress());
    }
}

// Both sockets are unsubscribed before the callback runs, so one subscription reports at most one
// failure even when both sockets fail.
void UdpHandler::_onError(QUdpSocket* failed) {
    // The subscription ends at the first error.
    if (socket) QObject::disconnect(socket.get(), nullptr, this, nullptr);
    if (_sender) QObject::disconnect(_sender.get(), nullptr, this, nullptr);
    log(QStringLiteral("Error occured: ") + failed->errorString());
    log(QStringLiteral("Setting NetworkError.networkUnreachable"));
    if (setNetworkError) setNetworkError(NetworkError::networkUnreachable);
}

QCoro::Task<> UdpHandler::startBroadcastSelfInfo() {
    isBroadcasting = true;
    // Each start takes a new number. If loop 4 sleeps while a stop and a new start make _loop 5,
    // it wakes to find isBroadcasting true again, but 4 differs from 5 and it ends.
    const quint64 loop = ++_loop;
    QPointer<UdpHandler> self(this);
    // The handler may be destroyed during the wait, so the guarded pointer is tested before any
    // member is read.
    while (self && isBroadcasting && loop == _loop) {
        _sendMulticast(helpers::makeJsonEncoded(infoMessage()));
        // A lost read notification must not silence discovery: each tick also drains the socket.
        _readPending();
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(infoPeriodMs);
        co_await timer;
    }
}

void UdpHandler::stopBroadcastSelfInfo() { isBroadcasting = false; }

void UdpHandler::sendPairRequest(const QString& /*ip*/, int /*udpPort*/) {
    _sendMulticast(helpers::makeJsonEncoded(pairRequestMessage()));
}

Json UdpHandler::infoMessage() const {
    Json map = Json::object();
    map["type"] = "INFO";
    map["ip"] = ip.toStdString();
    map["udp_port"] = udpPort;
    // Stays 0 until start() stores the server's port, and receivers refuse port 0.
    map["ws_port"] = wsPort;
    map["name"] = name.toStdString();
    return map;
}

Json UdpHandler::pairRequestMessage() const {
    Json map = Json::object();
    map["type"] = "PAIR_REQUEST";
    map["ip"] = ip.toStdString();
    map["udp_port"] = udpPort;
    map["ws_port"] = wsPort;
    return map;
}

void UdpHandler::_sendMulticast(const QByteArray& bytes) {
    if (!_sender) return;
    _sender->writeDatagram(bytes, QHostAddress(multicastGroup), quint16(udpPort));
}

void UdpHandler::close() {
    ++_loop;
    isBroadcasting = false;
    if (socket) {
        QObject::disconnect(socket.get(), nullptr, this, nullptr);
        socket->close();
        socket.reset();
    }
    if (_sender) {
        QObject::disconnect(_sender.get(), nullptr, this, nullptr);
        _sender->close();
        _sender.reset();
    }
}

void UdpHandler::_broadcasLitener(const QByteArray& bytes, const QHostAddress& sender) {
    const std::optional<Json> object = helpers::readDatagram(bytes);
    if (!object) return;
    // readDatagram returns only objects with a string "type", so neither the lookup nor the
    // conversion can fail.
    const std::string type = (*object)["type"].get<std::string>();
    if (type == "INFO") {
        _infoHandle(*object, sender);
    } else if (type == "PAIR_REQUEST") {
        const auto peerIp = helpers::senderIp(*object, sender);
        const auto peerWsPort = helpers::port(*object, "ws_port");
        if (!peerIp || !peerWsPort || !helpers::port(*object, "udp_port")) return;
        // Multicast can also come back to the sending machine. A copy at the same address with
        // server port 8002 instead of 8001 still counts as another.
        if (_isSelf(*peerIp, *peerWsPort)) return;
        if (pairRequestHandler) pairRequestHandler(*peerIp, *peerWsPort);
    }
}

void UdpHandler::_infoHandle(const Json& map, const QHostAddress& sender) {
    const auto peerIp = helpers::senderIp(map, sender);
    const auto peerWsPort = helpers::port(map, "ws_port");
    const auto peerUdpPort = helpers::port(map, "udp_port");
    const auto peerName = helpers::deviceName(map);
    if (!peerIp || !peerWsPort || !peerUdpPort || !peerName) return;
    if (_isSelf(*peerIp, *peerWsPort)) return;
    // At one announcement per 80 ms a peer causes about 12 calls a second, so the callback has to
    // expect repeats; the clock's value marks when this one was handled.
    if (addPairCandidate) addPairCandidate(PairCandidate(*peerName, *peerIp, *peerWsPort, *peerUdpPort, _clock()));
}

void UdpHandler::log(const QString& text) { _logger.log(QStringLiteral(" 📦 UDP: ") + text); }
