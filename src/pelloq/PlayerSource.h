#pragma once

#include <QString>

#include <optional>
#include <variant>

// What a player plays: a URL, a local file, or a byte stream whose chunks are pushed to it.
struct UrlSource {
    QString url;
};
struct DeviceFileSource {
    QString path;
};
struct ByteStreamSource {};

using PlayerSource = std::variant<UrlSource, DeviceFileSource, ByteStreamSource>;

// "UrlSource(url: <url>)", "DeviceFileSource(path: <path>)", "ByteStreamSource()"; "null" for none.
QString toString(const PlayerSource& source);
QString toString(const std::optional<PlayerSource>& source);
