#pragma once

#include "logic/Item.h"

#include <QCoroTask>

#include <chrono>

struct Mp3Length;

// Where a track's length comes from. Which length may replace which is one rule,
// MusicItem::offerLength, that the scan, the duration pass and playback all go through:
//
//   offered   replaces a held length                                  why
//   given     given, or another whole second                          a source's word on its track
//   headers,  any but played                                          the file's own word; played is
//   frames                                                            where its audio really ends
//   player    given of a file; headers, or player of a file or of a    a player that has not decoded
//             stream, in the same whole second; player of an           the audio guesses a VBR MP3's
//             estimatedStream; never frames or played                 length from its first frames
//   played    estimatedStream: always; file: when shorter by more      the audio ended first; less is
//             than the file's slack (the track ended with its audio),  the encoder's delay and padding
//             counted from its headers' length where they give one
//             (and never longer than the length held); stream: never
//
// Zero is no length: any length replaces it, but for a file's played zero (it played no audio),
// which stands as a played length does. headers and player then give way to the same, so a change
// between them alone is not worth storing (LengthChange::origin).
enum class LengthOrigin : quint8 {
    given,   // as it was given: zero, a plugin's track, the whole seconds of an older cache record
    headers, // the file's headers as the scan reads them: an MP3's Xing, Info or VBRI frame count
             // or a stream shown to be of one bitrate throughout, an MP4's movie header
    frames,  // a walk over every frame of an MP3 (without a header, not of one bitrate)
    player,  // the audio player's report
    played,  // where the audio ended: a stream's length, or a file's whose audio ended first
};

// What holds a length offered to a track.
enum class LengthHolder {
    file,            // a file's track
    stream,          // a stream whose length its source gave (or that played to its end)
    estimatedStream, // a stream that holds only the player's estimate, or no length
};

// What offering a length changed.
enum class LengthChange {
    none,
    origin, // only the origin, between two that give way to the same: nothing to store
    length, // the length, or its origin: store it
};

// A track. The same object sits in pages, the play queue and the playback controller, so a change
// made in place (a duration learnt, a queue entry replaced) is seen by every holder.
class MusicItem final : public Item, public std::enable_shared_from_this<MusicItem> {
public:
    // The fields by name, for construction: MusicItem(MusicItem::Fields{.id = ..., .tags = ...}).
    struct Fields {
        QString id{};
        QString extension{};
        std::optional<QString> subtitle{};
        std::optional<QString> filepath{};
        std::optional<QString> url{};
        std::optional<QString> thumbnailUrl{};
        Json props = nullptr;
        std::chrono::microseconds duration{0};
        Tags tags{};
        LazyPicturePtr lazyPicture{};
        QString sourceId{};
        std::optional<QString> artistId{};
        std::optional<QString> albumId{};
    };

    explicit MusicItem(Fields fields);
    MusicItem(const MusicItem&) = default;
    MusicItem& operator=(const MusicItem&) = default;

    // A local file: id and filepath are the path, source "FsSource", artist and album ids from the tags.
    static std::shared_ptr<MusicItem> fromFile(const QString& path, Tags tags);
    // The same with the extension already known (a scan holds one copy of each).
    static std::shared_ptr<MusicItem> fromFile(const QString& path, Tags tags, QString extension);
    // The placeholder where a current track is needed and the queue has none.
    static std::shared_ptr<MusicItem> dummy();
    // A plugin's track object; the source id always comes from the caller. Throws AppException with a
    // type error for a value of the wrong kind (a missing "id", a fractional "duration", an "artist"
    // that is not an object, "extension": null).
    static std::shared_ptr<MusicItem> fromJson(const Json& json, const QString& sourceId);

    // File extension with its dot as written in the file name (".mp3"); "" for the placeholder.
    QString extension;
    std::optional<QString> filepath;
    // Zero until learnt; where it came from is lengthOrigin().
    std::chrono::microseconds duration{0};
    Tags tags;
    // The cover when it is still in the file (tags.picture is empty then); null otherwise.
    LazyPicturePtr lazyPicture;

    // Fields a track of a file never has; a library of many tracks keeps no room for them.
    // The explicit second line (JSON "subtitle"); none means the line is computed, see subtitle().
    const std::optional<QString>& customSubtitle() const;
    void setCustomSubtitle(std::optional<QString> text);
    // Where a plugin source plays the track from.
    const std::optional<QString>& url() const;
    void setUrl(std::optional<QString> url);
    const std::optional<QString>& thumbnailUrl() const;
    void setThumbnailUrl(std::optional<QString> url);
    // Owned by the track's source; the host never interprets it. An object or null.
    const Json& props() const;
    void setProps(Json props);
    // A file's track (fromFile) takes its artist and album ids from its tags as they are now.
    std::optional<QString> artistId() const;
    std::optional<QString> albumId() const;
    void setArtistId(std::optional<QString> id);
    void setAlbumId(std::optional<QString> id);

    // The title tag, or the "Unknown Title" text.
    QString title() const override;
    // The artist tag, or the "Unknown artist" text.
    QString artistName() const;
    // The album tag, or the "Unknown Album" text.
    QString album() const;
    // The duration as "m:ss".
    QString time() const;
    // customSubtitle when set; else the time and the artist name ("<artist>" alone at "0:00").
    std::optional<QString> subtitle() const override;
    // Whole seconds, fraction dropped.
    qint64 durationInSeconds() const;
    LengthOrigin lengthOrigin() const { return _lengthOrigin; }
    // The length and where it came from, together, as read or recorded: no rule applies.
    void setLength(std::chrono::microseconds length, LengthOrigin origin) {
        duration = length;
        _lengthOrigin = origin;
    }
    // How much shorter than the length a file's audio may end and still have played to it, where
    // the file tells no slack of its own (an MP3's is readMp3PlayedSlack): the encoder's delay and
    // padding a decoder leaves out, a few frames.
    static constexpr std::chrono::milliseconds playedSlack{150};
    // The length learnt from `origin`, taken when the rule at LengthOrigin lets it replace the one
    // held by `holder`; `slack` is the file's for a played length, counted from `slackFrom` where
    // the file's headers give that (a player's length may have left the encoder's delay and
    // padding out already), else from the length held.
    LengthChange offerLength(std::chrono::microseconds length, LengthOrigin origin, LengthHolder holder = LengthHolder::file,
                             std::chrono::microseconds slack = playedSlack,
                             std::optional<std::chrono::microseconds> slackFrom = std::nullopt);
    // The length the MP3 frame reader tells of the file: its headers' or a walk's, or none at all
    // where its frames hold no audio, which stands as a file that played none does.
    LengthChange offerMp3Length(const Mp3Length& length);
    // A length measured from the file or by the player, not merely given, or a played zero: playing
    // the file needs no measuring.
    bool hasMeasuredLength() const {
        return (duration.count() > 0 && _lengthOrigin != LengthOrigin::given) || hasPlayedNoAudio();
    }
    // The file played no audio at all: it shows no length until it changes.
    bool hasPlayedNoAudio() const { return duration.count() == 0 && _lengthOrigin == LengthOrigin::played; }
    // The cover: the one in the tags, else the one in the file (read now, once).
    std::optional<PictureTag> picture() const override;
    void setPicture(std::optional<PictureTag> picture) override;
    // The track has a cover, read or not; never reads the file.
    bool hasPicture() const { return tags.picture.has_value() || lazyPicture != nullptr; }

    // The 16 keys plugins see; tag values as stored (never the "Unknown …" texts), picture bytes never.
    Json toJson() const override;
    // Copies every field of other into this object (replaces a queue entry in place).
    void set(const MusicItem& other) { *this = other; }

    // Learns the length of a local ".mp3" file from its frame headers (or a walk over its frames),
    // off the interface thread.
    // Failures are logged and leave the duration unchanged; other extensions only warn.
    QCoro::Task<> fetchDurationAsync();

private:
    struct Extras {
        std::optional<QString> customSubtitle;
        std::optional<QString> url;
        std::optional<QString> thumbnailUrl;
        Json props = nullptr;
        std::optional<QString> artistId;
        std::optional<QString> albumId;
    };
    // Allocated when one of the extras is first set; copied with the track.
    class ExtrasBox {
    public:
        ExtrasBox() = default;
        ExtrasBox(const ExtrasBox& other) : _extras(other._extras ? std::make_unique<Extras>(*other._extras) : nullptr) {}
        ExtrasBox& operator=(const ExtrasBox& other) {
            if (this != &other) _extras = other._extras ? std::make_unique<Extras>(*other._extras) : nullptr;
            return *this;
        }
        const Extras* get() const { return _extras.get(); }
        Extras& make() {
            if (!_extras) _extras = std::make_unique<Extras>();
            return *_extras;
        }

    private:
        std::unique_ptr<Extras> _extras;
    };
    // The ids held as extras from now on (a file's track held them as its tags).
    Extras& _explicitIds();

    ExtrasBox _extras;
    bool _idsAreTags = false;
    LengthOrigin _lengthOrigin = LengthOrigin::given;
};

using MusicItemPtr = std::shared_ptr<MusicItem>;
using MusicItemList = QList<MusicItemPtr>;
