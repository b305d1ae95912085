#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// An embedded picture. QByteArray is implicitly shared, so identical covers can be held once.
struct PictureTag {
    QString mime{};
    QByteArray bytes{};

    // The MP4 cover type code: 13 for JPEG, 14 for anything else.
    int mimeToInt() const { return mime == QLatin1String("image/jpeg") ? 13 : 14; }
    bool operator==(const PictureTag&) const = default;
};

// The tag record of a track; every field may be absent.
struct Tags {
    std::optional<QString> title{};
    std::optional<QString> artist{};
    std::optional<QString> album{};
    std::optional<QString> year{};
    std::optional<QString> track{}; // as stored, e.g. "3/12"
    std::optional<QString> genre{};
    std::optional<PictureTag> picture{};

    bool operator==(const Tags&) const = default;
};
