#pragma once

#include "logic/Json.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <optional>

// The datagrams of LAN discovery: "VELMORA:json:" and a compact JSON object.
namespace helpers {
inline constexpr const char* datagramPrefix = "VELMORA:json:";
// Larger datagrams are not ours and are dropped unread.
inline constexpr qsizetype maxDatagramBytes = 4096;
inline constexpr int maxNameLength = 255;

QString makeJsonStr(const Json& map);
QByteArray makeJsonEncoded(const Json& map);

// The object of a datagram that starts with the prefix, is valid UTF-8, at most 4 KiB, and holds a
// JSON object with a text "type"; none for anything else.
std::optional<Json> readDatagram(const QByteArray& bytes);

// The peer's fields, checked: "ip" a dotted IPv4 text equal to the sender's address, ports
// integers 1-65535, "name" 1-255 characters without control characters.
std::optional<QString> senderIp(const Json& object, const QHostAddress& sender);
std::optional<int> port(const Json& object, const char* key);
std::optional<QString> deviceName(const Json& object);
} // namespace helpers
