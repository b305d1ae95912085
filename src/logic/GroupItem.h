#pragma once

#include "logic/Item.h"

// A group of tracks: an album, an artist, a playlist or a group a plugin defines. The local library
// names its groups "<category>__<title>"; plugin groups carry the plugin's own ids.
class GroupItem final : public Item {
public:
    struct Fields {
        QString id{};
        QString title{};
        std::optional<QString> subtitle{};
        std::optional<QString> thumbnailUrl{};
        Json props = nullptr;
        std::optional<PictureTag> picture{};
        // The cover still in a track's file, when `picture` is empty.
        LazyPicturePtr lazyPicture{};
        QString sourceId{};
    };

    explicit GroupItem(Fields fields);

    // A plugin's group object: "id" and "title" required, "subtitle", "thumbnailUrl" and "props"
    // optional; the source id from the caller. Throws AppException with a type error otherwise.
    static std::shared_ptr<GroupItem> fromJson(const Json& json, const QString& sourceId);

    std::optional<QString> thumbnailUrl;
    // An object or null.
    Json props = nullptr;

    QString title() const override { return _title; }
    std::optional<QString> subtitle() const override { return _subtitle; }
    std::optional<PictureTag> picture() const override { return _picture || !_lazyPicture ? _picture : _lazyPicture->get(); }
    // The cover still in a track's file while none is held in memory; null otherwise. Never reads it.
    LazyPicturePtr lazyPicture() const { return _picture ? nullptr : _lazyPicture; }
    void setPicture(std::optional<PictureTag> picture) override {
        _picture = std::move(picture);
        _lazyPicture.reset();
    }

    // "id", "title", "subtitle", "thumbnailUrl", "hasPicture", "props"; the source id is not written.
    Json toJson() const override;
    // "GroupItem: " and the JSON form, for log lines.
    QString toString() const;

private:
    QString _title;
    std::optional<QString> _subtitle;
    std::optional<PictureTag> _picture;
    LazyPicturePtr _lazyPicture;
};

using GroupItemPtr = std::shared_ptr<GroupItem>;
