#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <functional>

// One device heard on the network. Its times are milliseconds of the steady clock the list is kept
// with, so a step of the wall clock neither drops nor freezes a candidate.
struct PairCandidate {
    static constexpr qint64 acceptStateMs = 400;

    QString name;
    QString ip;             // as announced in "ip"
    int wsPort = 0;         // its sync server port ("ws_port")
    int udpPort = 0;        // ("udp_port"), kept for the log only
    qint64 lastSeen = 0;    // of its last "INFO"
    qint64 requestedAt = 0; // of its last "PAIR_REQUEST"; 0 for none

    PairCandidate() = default;
    PairCandidate(QString name, QString ip, int wsPort, int udpPort, qint64 now)
        : name(std::move(name)), ip(std::move(ip)), wsPort(wsPort), udpPort(udpPort), lastSeen(now) {}

    // A request arrived less than 400 ms ago: the Sync page offers "Accept".
    bool isAcceptState(qint64 now) const { return requestedAt != 0 && now < requestedAt + acceptStateMs; }
    void setToPairState() { requestedAt = 0; }
    // 0 means no request, so a request at time 0 of the clock counts as 1.
    void markRequested(qint64 now) { requestedAt = now == 0 ? 1 : now; }

    // The times and the UDP port do not count.
    bool operator==(const PairCandidate& other) const {
        return name == other.name && ip == other.ip && wsPort == other.wsPort;
    }
};

inline size_t qHash(const PairCandidate& c, size_t seed = 0) { return qHashMulti(seed, c.name, c.ip, c.wsPort); }
