#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

// An embedded picture. QByteArray is implicitly shared, so identical covers can be held once.
struct PictureTag {
    QString mime{};
    QByteArray bytes{};

    // The MP4 cover type code: 13 for JPEG, 14 for anything else.
    int mimeToInt() const { return mime == QLatin1String("image/jpeg") ? 13 : 14; }
    bool operator==(const PictureTag&) const = default;
};

// A picture left in its file until it is first asked for: a library of many tracks keeps only the
// fact that a track has a cover. Shared by the items that show the same cover.
class LazyPicture {
public:
    virtual ~LazyPicture() = default;
    // The picture, read once; none when the file no longer holds one or cannot be read. Safe from
    // any thread.
    virtual std::optional<PictureTag> get() const = 0;
};
using LazyPicturePtr = std::shared_ptr<const LazyPicture>;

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
