#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

// One IPv4 network interface of the machine.
struct NetworkInterface {
    QString name;
    QStringList addresses;
    bool operator==(const NetworkInterface&) const = default;
};

// The machine's IPv4 interfaces that are up: loopback and link-local addresses are left out,
// an interface left with no address is not listed. Logs "interfaces=" and the list.
QCoro::Task<QList<NetworkInterface>> getAllIpV4Interfaces();
// Every address of every interface, in order.
QStringList interfacesToStrings(const QList<NetworkInterface>& interfaces);
// Sort comparison: addresses beginning with "192.168" first; stable sorting keeps the rest in order.
int ips_192_168_first(const QString& a, const QString& b);
QString interfacesToText(const QList<NetworkInterface>& interfaces);

// The certificate override: once installed on a thread, the HTTP clients made on that thread
// from then on accept any server certificate.
void installCertificateOverride();
bool isCertificateOverrideInstalled();
