/*
 * Builds tracks from audio files or from JSON, answers their tags and ids, writes them back as
 * JSON and decides which of several reported lengths a track keeps. Both builders fill a Fields
 * value, and the constructor passes the less common values on to setters that allocate the extras
 * only when there is something to hold. A track made from a file takes its artist and album ids
 * from its tags until one of those ids is set explicitly. A length read from an mp3 goes through
 * offerMp3Length, and lengths with audio then through offerLength, where replacesLength weighs the
 * origin of the held length against that of the offered one.
 */
#include "logic/MusicItem.h"

#include "logic/lang/Lang.h"

#include "logic/Exception.h"
#include "logic/ID3/mp3Duration.h"
#include "logic/Logger.h"
#include "logic/async.h"
#include "logic/files.h"
#include "logic/utils.h"

#include <limits>

namespace {

// One instance per thread, since a Logger counts its file writes in a plain int without locking.
Logger& logger() {
    thread_local Logger instance(QStringLiteral("MusicItem: "));
    return instance;
}

// Texts for missing tags, in the current language.
QString unknownTitleText() { return lang().Unknown_Title; }
QString unknownArtistText() { return lang().Unknown_artist; }
QString unknownAlbumText() { return lang().Unknown_Album; }


// A missing or null duration gives 0. The limit is 9223372036854 seconds, because the result is
// held in microseconds and a larger count would overflow when multiplied by 1'000'000.
std::chrono::microseconds readDuration(const Json& object) {
    const auto it = object.find("duration");
    if (it == object.end() || it->is_null()) return std::chrono::microseconds(0);
    constexpr qint64 maxSeconds = std::numeric_limits<qint64>::max() / 1'000'000;
    if (!it->is_number_integer()) itemjson::typeError("duration", "a whole number of seconds");
    // Tested as unsigned first: a value above the qint64 maximum would turn negative in the
    // conversion below and be judged as a different number.
    if (it->is_number_unsigned() && it->get<quint64>() > quint64(maxSeconds)) {
        itemjson::typeError("duration", "a whole number of seconds");
    }
    const qint64 seconds = it->get<qint64>();
    if (seconds < -maxSeconds) itemjson::typeError("duration", "a whole number of seconds");
    return std::chrono::seconds(seconds);
}

// Only an absent key gets the default. Unlike the duration, an explicit null is a type error here.
QString readExtension(const Json& object) {
    const auto it = object.find("extension");
    if (it == object.end()) return QStringLiteral(".mp3");
    if (!it->is_string()) itemjson::typeError("extension", "text");
    return QString::fromStdString(it->get<std::string>());
}

// Both keys are written even when neither value is set, so a reader finds the same shape for each
// artist and album.
Json nameObject(const std::optional<QString>& id, const std::optional<QString>& title) {
    Json json = Json::object();
    json["id"] = itemjson::text(id);
    json["title"] = itemjson::text(title);
    return json;
}

} // namespace

// The setters run in the body because they skip unset values: a track with none of these fields
// allocates no extras.
MusicItem::MusicItem(Fields f)
    : Item(std::move(f.id), std::move(f.sourceId)),
      extension(std::move(f.extension)),
      filepath(std::move(f.filepath)),
      duration(f.duration),
      tags(std::move(f.tags)),
      lazyPicture(std::move(f.lazyPicture)) {
    setCustomSubtitle(std::move(f.subtitle));
    setUrl(std::move(f.url));
    setThumbnailUrl(std::move(f.thumbnailUrl));
    setProps(std::move(f.props));
    setArtistId(std::move(f.artistId));
    setAlbumId(std::move(f.albumId));
}

MusicItemPtr MusicItem::fromFile(const QString& path, Tags tags) { return fromFile(path, std::move(tags), getExtension(path)); }

// The path serves as the id too. The flag is set only after construction: had it been on while the
// constructor called setArtistId, even an unset id would have switched it off again and allocated
// extras.
MusicItemPtr MusicItem::fromFile(const QString& path, Tags tags, QString extension) {
    auto track = std::make_shared<MusicItem>(Fields{
        .id = path,
        .extension = std::move(extension),
        .filepath = path,
        .tags = std::move(tags),
        .sourceId = QStringLiteral("FsSource"),
    });
    track->_idsAreTags = true;
    return track;
}

MusicItemPtr MusicItem::dummy() {
    return std::make_shared<MusicItem>(Fields{.id = QStringLiteral("dummy.mp3"), .sourceId = QStringLiteral("null")});
}

// The source comes from the argument; a sourceId inside the JSON is not read. Artist and album are
// nested objects with their own id and title, and either may be absent.
MusicItemPtr MusicItem::fromJson(const Json& json, const QString& sourceId) {
    using namespace itemjson;
    const Json& o = object(json, "track");
    const Json artist = optionalObject(o, "artist");
    const Json album = optionalObject(o, "album");
    // With the whole object absent, both its id and its title are unset. Titles carry the limit
    // for shown text, ids do not.
    const auto part = [](const Json& named, const char* key, qsizetype maxLength = -1) {
        return named.is_null() ? std::nullopt : optionalText(named, key, maxLength);
    };
    return std::make_shared<MusicItem>(Fields{
        .id = requiredText(o, "id"),
        .extension = readExtension(o),
        .subtitle = optionalText(o, "subtitle", maxShownTextLength),
        .filepath = optionalText(o, "filepath"),
        .url = optionalText(o, "url"),
        .thumbnailUrl = optionalText(o, "thumbnailUrl"),
        .props = optionalObject(o, "props"),
        .duration = readDuration(o),
        .tags = Tags{.title = optionalText(o, "title", maxShownTextLength),
                     .artist = part(artist, "title", maxShownTextLength),
                     .album = part(album, "title", maxShownTextLength)},
        .sourceId = sourceId,
        .artistId = part(artist, "id"),
        .albumId = part(album, "id"),
    });
}

// Only a missing tag is unknown: an empty one (an M4A file without the atom, a saved file without
// the artist) is shown empty.
QString MusicItem::title() const { return tags.title.value_or(unknownTitleText()); }
QString MusicItem::artistName() const { return tags.artist.value_or(unknownArtistText()); }
QString MusicItem::album() const { return tags.album.value_or(unknownAlbumText()); }
QString MusicItem::time() const { return formatDuration(duration.count()); }

// A custom subtitle wins even when it is an empty text; only an unset one gives the line made from
// time and artist.
std::optional<QString> MusicItem::subtitle() const {
    if (const auto& custom = customSubtitle()) return custom;
    return formatBottomLine(time(), artistName());
}

// A picture held in the tags wins, and the lazy one is asked only without it. Its answer is not
// stored in the tags here.
std::optional<PictureTag> MusicItem::picture() const {
    if (tags.picture || !lazyPicture) return tags.picture;
    return lazyPicture->get();
}

// The lazy picture must go as well: otherwise setting no picture would let picture() bring the old
// one back.
void MusicItem::setPicture(std::optional<PictureTag> picture) {
    tags.picture = std::move(picture);
    lazyPicture.reset();
}

namespace {
// The getters below return references, so the unset value needs an object that outlives the call.
const std::optional<QString>& noText() {
    static const std::optional<QString> none;
    return none;
}
} // namespace

const std::optional<QString>& MusicItem::customSubtitle() const { return _extras.get() ? _extras.get()->customSubtitle : noText(); }
const std::optional<QString>& MusicItem::url() const { return _extras.get() ? _extras.get()->url : noText(); }
const std::optional<QString>& MusicItem::thumbnailUrl() const { return _extras.get() ? _extras.get()->thumbnailUrl : noText(); }
const Json& MusicItem::props() const {
    static const Json none = nullptr;
    return _extras.get() ? _extras.get()->props : none;
}

// While the ids are tags, a changed artist tag changes the id with it, without any setter call.
std::optional<QString> MusicItem::artistId() const {
    if (_idsAreTags) return tags.artist;
    return _extras.get() ? _extras.get()->artistId : std::nullopt;
}

std::optional<QString> MusicItem::albumId() const {
    if (_idsAreTags) return tags.album;
    return _extras.get() ? _extras.get()->albumId : std::nullopt;
}

// Unset extras need no room: a setter allocates only for a value.
void MusicItem::setCustomSubtitle(std::optional<QString> text) {
    // An unset value is still written once extras exist, otherwise an earlier text could not be
    // cleared.
    if (text || _extras.get()) _extras.make().customSubtitle = std::move(text);
}
void MusicItem::setUrl(std::optional<QString> url) {
    if (url || _extras.get()) _extras.make().url = std::move(url);
}
void MusicItem::setThumbnailUrl(std::optional<QString> url) {
    if (url || _extras.get()) _extras.make().thumbnailUrl = std::move(url);
}
// A null Json counts as unset here, in place of an empty optional.
void MusicItem::setProps(Json props) {
    if (!props.is_null() || _extras.get()) _extras.make().props = std::move(props);
}

// Copies both ids out of the tags before either is replaced. With artist "A" and album "B",
// setArtistId("7") leaves albumId() at "B", and later tag changes no longer move it.
MusicItem::Extras& MusicItem::_explicitIds() {
    Extras& extras = _extras.make();
    if (_idsAreTags) {
        extras.artistId = tags.artist;
        extras.albumId = tags.album;
        _idsAreTags = false;
    }
    return extras;
}

void MusicItem::setArtistId(std::optional<QString> id) {
    // _idsAreTags is part of the test so that an unset id takes effect too: without it, artistId()
    // would go on answering the tag.
    if (id || _idsAreTags || _extras.get()) _explicitIds().artistId = std::move(id);
}
void MusicItem::setAlbumId(std::optional<QString> id) {
    if (id || _idsAreTags || _extras.get()) _explicitIds().albumId = std::move(id);
}

// Cuts towards zero: 3'999'999 microseconds give 3 seconds.
qint64 MusicItem::durationInSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

// Writes the raw tags and the custom subtitle, not title() or subtitle(): the "unknown" texts
// depend on the language and would come back as real tags when read again.
Json MusicItem::toJson() const {
    using itemjson::text;
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["sourceId"] = sourceId.toStdString();
    json["title"] = text(tags.title);
    json["subtitle"] = text(customSubtitle());
    json["artist"] = nameObject(artistId(), tags.artist);
    json["album"] = nameObject(albumId(), tags.album);
    json["year"] = text(tags.year);
    json["track"] = text(tags.track);
    json["genre"] = text(tags.genre);
    json["duration"] = durationInSeconds();
    json["hasPicture"] = hasPicture();
    json["filepath"] = text(filepath);
    json["url"] = text(url());
    json["thumbnailUrl"] = text(thumbnailUrl());
    json["extension"] = extension.toStdString();
    json["props"] = props();
    return json;
}

namespace {
// Says whether an offered length takes the place of the held one. It changes nothing itself, and
// the order of the tests matters, as later ones rely on the origins already handled.
bool replacesLength(LengthOrigin held, std::chrono::microseconds heldLength, LengthOrigin offered,
                    std::chrono::microseconds length, LengthHolder holder, std::chrono::microseconds slack,
                    std::optional<std::chrono::microseconds> slackFrom) {
    using std::chrono::duration_cast, std::chrono::seconds;
    // A length of 0 means not known yet, so whatever is offered wins. A played 0 is a finding,
    // that there is no audio, and has to pass the rules below.
    if (heldLength.count() <= 0 && held != LengthOrigin::played) return true;
    const bool sameSecond = duration_cast<seconds>(heldLength) == duration_cast<seconds>(length);
    // A given length may be in whole seconds, so it must not coarsen a finer one: 215 leaves a
    // measured 215.4 s alone, while 216 replaces it, even a played one.
    if (offered == LengthOrigin::given) return held == LengthOrigin::given || !sameSecond;
    // Headers and frames replace each other and the rest, except a length found by playing.
    if (offered == LengthOrigin::headers || offered == LengthOrigin::frames) return held != LengthOrigin::played;
    // A player's report mostly refines within the same second. It overrides a different second
    // only for a given length of a file or an earlier player report of an estimated stream, and it
    // never replaces frames or a played length.
    if (offered == LengthOrigin::player) {
        if (held == LengthOrigin::given) return holder == LengthHolder::file || sameSecond;
        if (held == LengthOrigin::headers) return sameSecond;
        if (held == LengthOrigin::player) return holder == LengthHolder::estimatedStream || sameSecond;
        return false;
    }
    if (holder == LengthHolder::estimatedStream) return true;
    // For a file, playing can only shorten the length, and only by more than the slack: with 200 s
    // held and 0.1 s slack, an end at 199.95 s changes nothing and one at 199.8 s is taken.
    if (holder != LengthHolder::file) return false;
    // The player's length already lacks the delay and padding the slack allows for: counted from
    // it, they would be allowed twice. A played length is where the audio ended: counted from itself.
    if (held != LengthOrigin::played && slackFrom) return length < std::min(heldLength, *slackFrom - slack);
    return length < heldLength - slack;
}

// Headers and player count as one kind, so moving between them alone is no change of the stored
// length; frames and played each stand apart.
bool isStoredAlike(LengthOrigin a, LengthOrigin b) {
    const auto isReport = [](LengthOrigin o) { return o == LengthOrigin::headers || o == LengthOrigin::player; };
    return a == b || (isReport(a) && isReport(b));
}
} // namespace

// Lengths of 0 or less are refused. The answer tells the caller whether nothing changed, only the
// origin (or a fraction of a millisecond), or the length as stored.
LengthChange MusicItem::offerLength(std::chrono::microseconds length, LengthOrigin origin, LengthHolder holder,
                                    std::chrono::microseconds slack, std::optional<std::chrono::microseconds> slackFrom) {
    if (length.count() <= 0 || (length == duration && origin == _lengthOrigin)) return LengthChange::none;
    if (!replacesLength(_lengthOrigin, duration, origin, length, holder, slack, slackFrom)) return LengthChange::none;
    // The tag cache keeps milliseconds: a player's report in whole ones changes nothing there.
    using std::chrono::duration_cast, std::chrono::milliseconds;
    // Has to be worked out while duration and _lengthOrigin still hold the old values. From
    // headers at 215'040'300 microseconds to a player's 215'040'000, both are 215040 ms, so the
    // answer is origin.
    const bool isSameLength = duration_cast<milliseconds>(length) == duration_cast<milliseconds>(duration) &&
                              isStoredAlike(_lengthOrigin, origin);
    setLength(length, origin);
    return isSameLength ? LengthChange::origin : LengthChange::length;
}

// A file without audio is set directly as a played 0, since offerLength refuses 0. Later headers,
// frames or player reports then cannot replace it.
LengthChange MusicItem::offerMp3Length(const Mp3Length& length) {
    if (!length.isWithoutAudio) return offerLength(length.duration, length.isWalked ? LengthOrigin::frames : LengthOrigin::headers);
    if (hasPlayedNoAudio()) return LengthChange::none;
    setLength(std::chrono::microseconds(0), LengthOrigin::played);
    return LengthChange::length;
}

// Failures, a missing path included, end in the log and do not reach the caller.
QCoro::Task<> MusicItem::fetchDurationAsync() {
    if (extension != QLatin1String(".mp3")) {
        logger().warn(QStringLiteral("Not mp3 fetchDuration"));
        co_return;
    }
    // Keeps a shared track alive until the worker answers.
    const auto self = weak_from_this().lock();
    // For a track not owned by a shared_ptr the lock above gives null, and its owner must keep it
    // alive until the task ends.
    logger().trace(QStringLiteral("mp3 fetchDuration"));
    try {
        if (!filepath) throw AppException(QStringLiteral("the track has no file path"));
        auto read = readMp3LengthAsync(*filepath);
        const Mp3Length length = co_await std::move(read);
        offerMp3Length(length);
        // Logs the length the track holds now, which is not the one just read if the offer was
        // refused.
        logger().log(QStringLiteral("mp3 \"") + id + QStringLiteral("\" duration: ") + durationText(duration));
    } catch (...) {
        logger().error(QStringLiteral("Exception while fetching mp3 \"") + id + QStringLiteral("\" duration: ") +
                       exceptionText(std::current_exception()));
    }
}
