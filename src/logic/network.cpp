#include "logic/network.h"

#include "logic/Logger.h"

#include <QHostAddress>
#include <QNetworkInterface>

QCoro::Task<QList<NetworkInterface>> getAllIpV4Interfaces() {
    QList<NetworkInterface> result;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack)) continue;
        NetworkInterface entry{iface.humanReadableName(), {}};
        for (const QNetworkAddressEntry& address : iface.addressEntries()) {
            const QHostAddress ip = address.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback() || ip.isLinkLocal()) continue;
            entry.addresses.append(ip.toString());
        }
        if (!entry.addresses.isEmpty()) result.append(entry);
    }
    gLogger().log(QStringLiteral("interfaces=") + interfacesToText(result));
    co_return result;
}

QStringList interfacesToStrings(const QList<NetworkInterface>& interfaces) {
    QStringList all;
    for (const auto& iface : interfaces) all += iface.addresses;
    return all;
}

int ips_192_168_first(const QString& a, const QString& b) {
    const bool aFirst = a.startsWith(QStringLiteral("192.168"));
    const bool bFirst = b.startsWith(QStringLiteral("192.168"));
    if (aFirst && !bFirst) return -1;
    if (bFirst && !aFirst) return 1;
    return 0;
}

QString interfacesToText(const QList<NetworkInterface>& interfaces) {
    QStringList parts;
    for (const auto& iface : interfaces)
        parts.append(iface.name + QStringLiteral(": [") + iface.addresses.join(QStringLiteral(", ")) + QLatin1Char(']'));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

namespace {
bool& certificateOverride() {
    thread_local bool installed = false;
    return installed;
}
} // namespace

void installCertificateOverride() { certificateOverride() = true; }
bool isCertificateOverrideInstalled() { return certificateOverride(); }
