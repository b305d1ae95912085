/*
 * Checks tracks and groups from creation through JSON, copying and identity to the length of a
 * track. JSON tests push text through fromJson and compare the toJson dump byte for byte, so key
 * order and null handling count as much as the values. Duration tests write real files, run the
 * asynchronous read and look at both the track and the captured log. The last tables work on a
 * bare track: a length and its origin are set, another is offered, and the outcome depends on
 * origin, size and kind of holder.
 */
#include "logic/Exception.h"
#include "logic/GroupItem.h"
#include "logic/ID3/mp3Duration.h"
#include "logic/Logger.h"
#include "logic/MusicItem.h"
#include "testutil.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Lists the keys in the order the object holds them. The expected order below is not alphabetical,
// so it holds only while Json keeps insertion order.
QStringList keys(const Json& json) {
    QStringList out;
    for (const auto& [key, value] : json.items()) out.append(QString::fromStdString(key));
    return out;
}

// Throws on malformed text, so a typing error in a test's JSON surfaces as an exception, not as an
// empty value.
Json parse(const char* text) { return Json::parse(text); }

// Console lines without their colour sequences.
QByteArray plain(const QByteArray& console) {
    // Removes escape, bracket, digits or semicolons, and the closing m: an escape followed by [31m
    // disappears and the text after it stays. Without this, a colour change in the middle of a
    // line would break the searches for log text.
    return QString::fromUtf8(console).remove(QRegularExpression(QStringLiteral("\x1b\\[[0-9;]*m"))).toUtf8();
}

// Tracks from here differ in nothing but their id, so two made with the same id can be told apart
// solely as objects.
MusicItemPtr track(const QString& id) {
    return std::make_shared<MusicItem>(MusicItem::Fields{.id = id, .extension = QStringLiteral(".mp3"),
                                                         .tags = Tags{.title = QStringLiteral("Same")},
                                                         .sourceId = QStringLiteral("FsSource")});
}

} // namespace

class TestItems : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void musicItemKeyOrder() {
        QCOMPARE(keys(MusicItem::dummy()->toJson()),
                 QStringList({"id", "sourceId", "title", "subtitle", "artist", "album", "year", "track", "genre",
                              "duration", "hasPicture", "filepath", "url", "thumbnailUrl", "extension", "props"}));
    }

    // The dummy's sourceId is the text "null", while its missing fields are real JSON nulls.
    // Artist and album stay objects with two null members and are not null themselves.
    void dummyJson() {
        QCOMPARE(QString::fromStdString(MusicItem::dummy()->toJson().dump()),
                 QStringLiteral(R"({"id":"dummy.mp3","sourceId":"null","title":null,"subtitle":null,)"
                                R"("artist":{"id":null,"title":null},"album":{"id":null,"title":null},"year":null,)"
                                R"("track":null,"genre":null,"duration":0,"hasPicture":false,"filepath":null,)"
                                R"("url":null,"thumbnailUrl":null,"extension":"","props":null})"));
    }

    void fromJson_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected"); // the toJson dump, or "" when the conversion must fail
        // The source id comes from the argument "plug", not from the "other" in the text. year,
        // track, genre and hasPicture are given but ignored, so they come out as null and false.
        QTest::newRow("full object, foreign keys ignored")
            << QByteArray(R"({"id":"t1","sourceId":"other","title":"T","subtitle":"S","artist":{"id":"a1","title":"A"},)"
                          R"("album":{"id":"b1","title":"B"},"year":"1999","track":"3","genre":"Rock","extension":".m4a",)"
                          R"("duration":125,"hasPicture":true,"thumbnailUrl":"x.test/p.jpg","props":{"k":[1,2]},)"
                          R"("filepath":"/m/t.m4a","url":"x.test/t"})")
            << QByteArray(R"({"id":"t1","sourceId":"plug","title":"T","subtitle":"S","artist":{"id":"a1","title":"A"},)"
                          R"("album":{"id":"b1","title":"B"},"year":null,"track":null,"genre":null,"duration":125,)"
                          R"("hasPicture":false,"filepath":"/m/t.m4a","url":"x.test/t","thumbnailUrl":"x.test/p.jpg",)"
                          R"("extension":".m4a","props":{"k":[1,2]}})");
        // A missing extension becomes .mp3, whereas an explicit null is refused by a later row.
        QTest::newRow("only an id: extension .mp3, duration 0")
            << QByteArray(R"({"id":"t2"})")
            << QByteArray(R"({"id":"t2","sourceId":"plug","title":null,"subtitle":null,"artist":{"id":null,"title":null},)"
                          R"("album":{"id":null,"title":null},"year":null,"track":null,"genre":null,"duration":0,)"
                          R"("hasPicture":false,"filepath":null,"url":null,"thumbnailUrl":null,"extension":".mp3","props":null})");
        // A null artist, an album without a title and no album at all read alike: both members
        // come out null. A null duration counts as 0.
        QTest::newRow("nulls everywhere allowed")
            << QByteArray(R"({"id":"t3","title":null,"artist":null,"album":{"id":null},"duration":null,"props":null})")
            << QByteArray(R"({"id":"t3","sourceId":"plug","title":null,"subtitle":null,"artist":{"id":null,"title":null},)"
                          R"("album":{"id":null,"title":null},"year":null,"track":null,"genre":null,"duration":0,)"
                          R"("hasPicture":false,"filepath":null,"url":null,"thumbnailUrl":null,"extension":".mp3","props":null})");
        QTest::newRow("float duration") << QByteArray(R"({"id":"t","duration":125.5})") << QByteArray();
        // Even 125.0 is refused: the JSON number has to be an integer, not merely have a whole
        // value.
        QTest::newRow("whole float duration") << QByteArray(R"({"id":"t","duration":125.0})") << QByteArray();
        QTest::newRow("text duration") << QByteArray(R"({"id":"t","duration":"125"})") << QByteArray();
        // An integer, but above the largest signed 64-bit value, so being whole is not enough to
        // be accepted.
        QTest::newRow("huge duration") << QByteArray(R"({"id":"t","duration":18446744073709551615})") << QByteArray();
        QTest::newRow("artist not an object") << QByteArray(R"({"id":"t","artist":"Bob"})") << QByteArray();
        QTest::newRow("artist id not text") << QByteArray(R"({"id":"t","artist":{"id":5,"title":"A"}})") << QByteArray();
        QTest::newRow("extension null") << QByteArray(R"({"id":"t","extension":null})") << QByteArray();
        QTest::newRow("missing id") << QByteArray(R"({"title":"T"})") << QByteArray();
        QTest::newRow("numeric id") << QByteArray(R"({"id":7})") << QByteArray();
        // props must be an object or null; a list is valid JSON but is not accepted.
        QTest::newRow("props a list") << QByteArray(R"({"id":"t","props":[1]})") << QByteArray();
        QTest::newRow("title a number") << QByteArray(R"({"id":"t","title":1})") << QByteArray();
        QTest::newRow("not an object") << QByteArray(R"(["id","t"])") << QByteArray();
    }
    void fromJson() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        const Json json = Json::parse(input.toStdString());
        // An empty expected column marks a row that must fail. Only AppException passes, so an
        // exception of the JSON library that escaped the conversion would fail the row.
        if (expected.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(AppException, MusicItem::fromJson(json, QStringLiteral("plug")));
            return;
        }
        const auto item = MusicItem::fromJson(json, QStringLiteral("plug"));
        QCOMPARE(QByteArray::fromStdString(item->toJson().dump()), expected);
    }

    void roundTripLosesOnlyYearTrackGenreAndPicture() {
        // Designated initializers must follow the order in which Fields declares its members, so a
        // new field has to be named at its declared place.
        MusicItem item(MusicItem::Fields{
            .id = QStringLiteral("id"), .extension = QStringLiteral(".mp3"), .subtitle = QStringLiteral("sub"),
            .filepath = QStringLiteral("/m/a.mp3"), .url = QStringLiteral("x.test/u"), .thumbnailUrl = QStringLiteral("x.test/th"),
            .props = parse(R"({"a":1})"), .duration = 125900ms,
            .tags = Tags{.title = QStringLiteral("Title"), .artist = QStringLiteral("Artist"), .album = QStringLiteral("Album"),
                         .year = QStringLiteral("2001"), .track = QStringLiteral("4"), .genre = QStringLiteral("Pop"),
                         .picture = PictureTag{QStringLiteral("image/png"), QByteArray("png")}},
            .sourceId = QStringLiteral("src"), .artistId = QStringLiteral("ar"), .albumId = QStringLiteral("al")});
        const Json written = item.toJson();
        // 125,900 ms are written as 125: whole seconds, cut off and not rounded.
        QCOMPARE(written["duration"].get<int>(), 125);
        QCOMPARE(written["hasPicture"].get<bool>(), true);

        // The JSON tells that there was a picture but carries no bytes, so the track read back
        // cannot have one.
        const auto back = MusicItem::fromJson(written, QStringLiteral("src"));
        // Starts from the written JSON and overwrites existing keys, which keeps their places, so
        // the two dumps can be compared as text.
        Json expected = written;
        expected["year"] = nullptr;
        expected["track"] = nullptr;
        expected["genre"] = nullptr;
        expected["hasPicture"] = false;
        QCOMPARE(QString::fromStdString(back->toJson().dump()), QString::fromStdString(expected.dump()));
        // The fraction does not survive either: 125.9 s went out and 125 s came back.
        QCOMPARE(back->duration, 125s);
    }

    void computedMembers() {
        MusicItem item(MusicItem::Fields{.id = QStringLiteral("x"), .sourceId = QStringLiteral("s")});
        QCOMPARE(item.title(), QStringLiteral("Unknown Title"));
        QCOMPARE(item.artistName(), QStringLiteral("Unknown artist"));
        QCOMPARE(item.album(), QStringLiteral("Unknown Album"));
        QCOMPARE(item.time(), QStringLiteral("0:00"));
        // With a length of zero the subtitle is the artist alone; the "0:00" is left out.
        QCOMPARE(item.subtitle(), QStringLiteral("Unknown artist"));
        // The unknown texts are for display. JSON keeps null, so a saved track does not acquire
        // "Unknown Title" as its real title.
        QVERIFY(item.toJson()["title"].is_null());
        // Empty tags (an M4A file without the atoms, a saved file without an artist) are texts:
        // shown empty, never as the unknown ones.
        item.tags.title = item.tags.artist = item.tags.album = QString();
        QCOMPARE(item.title(), QString());
        QCOMPARE(item.artistName(), QString());
        QCOMPARE(item.album(), QString());
        QCOMPARE(item.subtitle(), QString());

        item.tags.artist = QStringLiteral("Artist");
        // 125,900,000 microseconds are 125.9 s. Both the clock text and the seconds cut the
        // fraction off: 2:05 and 125.
        item.duration = 125900000us;
        QCOMPARE(item.time(), QStringLiteral("2:05"));
        QCOMPARE(item.durationInSeconds(), 125);
        // Once there is a length, it goes before the artist, with a middle dot between them.
        QCOMPARE(item.subtitle(), QStringLiteral("2:05 · Artist"));
        item.setCustomSubtitle(QStringLiteral("Own line"));
        // A subtitle of the track's own wins over the one computed from length and artist.
        QCOMPARE(item.subtitle(), QStringLiteral("Own line"));

        item.setPicture(PictureTag{QStringLiteral("image/png"), QByteArray("p")});
        // setPicture stores into the tags, the same place hasPicture is answered from.
        QCOMPARE(item.tags.picture->bytes, QByteArray("p"));
        QVERIFY(item.toJson()["hasPicture"].get<bool>());
    }

    void fromFile() {
        // The path serves as both id and filepath. The extension keeps its dot and its capitals,
        // which matters to fetchDuration, where .MP3 is not taken for .mp3.
        const auto item = MusicItem::fromFile(QStringLiteral("/music/Some Song.MP3"),
                                              Tags{.artist = QStringLiteral("Ar"), .album = QStringLiteral("Al")});
        QCOMPARE(item->id, QStringLiteral("/music/Some Song.MP3"));
        QCOMPARE(item->filepath, QStringLiteral("/music/Some Song.MP3"));
        QCOMPARE(item->extension, QStringLiteral(".MP3"));
        QCOMPARE(item->sourceId, QStringLiteral("FsSource"));
        QCOMPARE(item->artistId(), QStringLiteral("Ar"));
        QCOMPARE(item->albumId(), QStringLiteral("Al"));
        // The length is not read here; it stays zero until fetchDurationAsync has run.
        QCOMPARE(item->duration, 0us);
        QVERIFY(!item->url() && !item->thumbnailUrl() && !item->customSubtitle() && item->props().is_null());
    }

    void setCopiesInPlace() {
        auto target = track(QStringLiteral("a"));
        // A second pointer to the same object: the checks go through it to show that existing
        // holders see the new content.
        const MusicItemPtr holder = target;
        auto source = MusicItem::fromJson(parse(R"({"id":"b","title":"New","url":"x.test/u","duration":7})"), QStringLiteral("p"));
        // Overwrites everything checked below, id and source included, so a container that files
        // tracks by id would still have this one under its old id.
        target->set(*source);
        QCOMPARE(holder->id, QStringLiteral("b"));
        QCOMPARE(holder->title(), QStringLiteral("New"));
        QCOMPARE(holder->url(), QStringLiteral("x.test/u"));
        QCOMPARE(holder->sourceId, QStringLiteral("p"));
        // The 7 in the JSON counts seconds, while the track holds microseconds.
        QCOMPARE(holder->duration, 7s);
        // The object keeps its own identity for shared_from_this.
        QCOMPARE(holder->weak_from_this().lock(), holder);
    }

    // A copy owns its plugin fields: changing them on one track leaves the other as it was.
    void copiesKeepTheirOwnPluginFields() {
        const auto source = MusicItem::fromJson(parse(R"({"id":"b","subtitle":"s","url":"x.test/u","thumbnailUrl":"x.test/th",)"
                                                      R"("props":{"k":1},"artist":{"id":"ar","title":"A"}})"),
                                                QStringLiteral("p"));
        const auto target = track(QStringLiteral("a"));
        target->set(*source);
        // These edits come after the copy. Fields shared between the two tracks would let them
        // show through on target.
        source->setUrl(QStringLiteral("x.test/other"));
        source->setCustomSubtitle(std::nullopt);
        source->setProps(parse(R"({"k":2})"));
        source->setArtistId(QStringLiteral("changed"));
        QCOMPARE(target->url(), QStringLiteral("x.test/u"));
        QCOMPARE(target->customSubtitle(), QStringLiteral("s"));
        QCOMPARE(target->thumbnailUrl(), QStringLiteral("x.test/th"));
        QVERIFY(target->props() == parse(R"({"k":1})"));
        QCOMPARE(target->artistId(), QStringLiteral("ar"));
        // Confirms that an edit did reach source; otherwise the unchanged target would prove
        // nothing.
        QVERIFY(source->toJson()["subtitle"].is_null());

        // The copy constructor has to separate the fields just as set() does, here with the change
        // made on the copy.
        MusicItem copy(*target);
        copy.setThumbnailUrl(std::nullopt);
        QCOMPARE(target->thumbnailUrl(), QStringLiteral("x.test/th"));
        QVERIFY(!copy.thumbnailUrl());
    }

    // A file's track names its artist and album by its tags; an id set by hand stands on its own,
    // the other keeping the tag it had.
    void fileTrackIdsFollowItsTags() {
        const auto item = MusicItem::fromFile(QStringLiteral("/m/a.mp3"), Tags{.artist = QStringLiteral("Ar"), .album = QStringLiteral("Al")});
        item->tags.artist = QStringLiteral("Renamed");
        // The id is worked out from the tag when asked for, so a renamed artist shows at once
        // without a call to refresh it.
        QCOMPARE(item->artistId(), QStringLiteral("Renamed"));
        QVERIFY(item->toJson()["artist"] == parse(R"({"id":"Renamed","title":"Renamed"})"));
        // Setting one id ends the following for both. The album id is fixed at "Al", the tag at
        // this moment, so the later album name below changes the title and not the id.
        item->setArtistId(QStringLiteral("own"));
        item->tags.artist = QStringLiteral("Later");
        item->tags.album = QStringLiteral("Later album");
        QCOMPARE(item->artistId(), QStringLiteral("own"));
        QCOMPARE(item->albumId(), QStringLiteral("Al"));
        // Clearing the id does not bring the tag back as id: JSON shows a null id beside the
        // album's title.
        item->setAlbumId(std::nullopt);
        QVERIFY(item->toJson()["album"] == parse(R"({"id":null,"title":"Later album"})"));

        // Made from fields, a track has only the ids it was given.
        const MusicItem plain(MusicItem::Fields{.id = QStringLiteral("x"), .tags = Tags{.artist = QStringLiteral("Ar")}});
        QVERIFY(!plain.artistId() && !plain.albumId());
    }

    void indexedItemIdentity() {
        const auto a = track(QStringLiteral("same"));
        const auto b = track(QStringLiteral("same"));
        // The extra parentheses are needed because the preprocessor would split the macro argument
        // at the commas inside the braces.
        QVERIFY((IndexedItem{2, a} == IndexedItem{2, a}));
        // Same index, same id, equal content, yet not equal: the item is compared as an object,
        // not by what it holds.
        QVERIFY(!(IndexedItem{2, a} == IndexedItem{2, b}));
        QVERIFY(!(IndexedItem{1, a} == IndexedItem{2, a}));
        // Equal items must hash alike, or the set below could keep both copies of {2, a}.
        QCOMPARE(qHash(IndexedItem{2, a}), qHash(IndexedItem{2, a}));
        // Four entries, of which {2, a} appears twice, leave three.
        const QSet<IndexedItem> set{{2, a}, {2, b}, {3, a}, {2, a}};
        QCOMPARE(set.size(), 3);
    }

    void indexedItemJson() {
        // A group instead of a track: an IndexedItem takes either and writes the item in that
        // item's own JSON form.
        const auto group = std::make_shared<GroupItem>(GroupItem::Fields{.id = QStringLiteral("g"), .title = QStringLiteral("G"),
                                                                          .sourceId = QStringLiteral("s")});
        QCOMPARE(QString::fromStdString(IndexedItem{3, group}.toJson().dump()),
                 QStringLiteral(R"({"index":3,"item":{"id":"g","title":"G","subtitle":null,"thumbnailUrl":null,)"
                                R"("hasPicture":false,"props":null}})"));
    }

    // Unlike a track, a group must have a title, and null is refused too. The sourceId in the
    // first row is dropped, and a group's JSON does not contain one.
    void groupFromJson_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("full") << QByteArray(R"({"id":"Albums__X","title":"X","subtitle":"s","thumbnailUrl":"x.test/th","props":{"p":1},"sourceId":"no"})")
                              << QByteArray(R"({"id":"Albums__X","title":"X","subtitle":"s","thumbnailUrl":"x.test/th","hasPicture":false,"props":{"p":1}})");
        QTest::newRow("minimal") << QByteArray(R"({"id":"g","title":"T"})")
                                 << QByteArray(R"({"id":"g","title":"T","subtitle":null,"thumbnailUrl":null,"hasPicture":false,"props":null})");
        QTest::newRow("missing title") << QByteArray(R"({"id":"g"})") << QByteArray();
        QTest::newRow("null title") << QByteArray(R"({"id":"g","title":null})") << QByteArray();
        QTest::newRow("missing id") << QByteArray(R"({"title":"T"})") << QByteArray();
        QTest::newRow("subtitle a number") << QByteArray(R"({"id":"g","title":"T","subtitle":2})") << QByteArray();
        QTest::newRow("props text") << QByteArray(R"({"id":"g","title":"T","props":"x"})") << QByteArray();
    }
    void groupFromJson() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        const Json json = Json::parse(input.toStdString());
        if (expected.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(AppException, GroupItem::fromJson(json, QStringLiteral("plug")));
            return;
        }
        const auto group = GroupItem::fromJson(json, QStringLiteral("plug"));
        // Checked on the object, because the dump below has no source id that could reveal a wrong
        // one.
        QCOMPARE(group->sourceId, QStringLiteral("plug"));
        QCOMPARE(QByteArray::fromStdString(group->toJson().dump()), expected);
    }

    void groupPictureAndText() {
        GroupItem group(GroupItem::Fields{.id = QStringLiteral("g"), .title = QStringLiteral("T"), .sourceId = QStringLiteral("s")});
        group.setPicture(PictureTag{QStringLiteral("image/jpeg"), QByteArray("j")});
        QVERIFY(group.toJson()["hasPicture"].get<bool>());
        // The text form is the type name followed by the JSON, so it begins with the id.
        QVERIFY(group.toString().startsWith(QStringLiteral("GroupItem: {\"id\":\"g\"")));
    }

    void fetchDuration_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("learnt");
        QTest::addColumn<QByteArray>("logLine");
        // The same bytes go under three names, so those rows differ in the extension alone.
        const QByteArray audio = readAll(fixturePath(QStringLiteral("id3/v24_utf8.mp3")));
        QTest::newRow("mp3") << "a.mp3" << audio << true << QByteArray("MusicItem: mp3 \"");
        // The extension is compared with its case: a.MP3 is turned away before its frames are
        // read, although a.mp3 with the same content is measured.
        QTest::newRow("capital extension") << "a.MP3" << audio << false << QByteArray("MusicItem: Not mp3 fetchDuration");
        QTest::newRow("m4a") << "a.m4a" << audio << false << QByteArray("MusicItem: Not mp3 fetchDuration");
        QTest::newRow("not audio") << "junk.mp3" << QByteArray("plain text, not frames").repeated(50) << false
                                   << QByteArray("MusicItem: Exception while fetching mp3 \"");
        // Empty content means that no file is written, so the path leads nowhere.
        QTest::newRow("missing file") << "missing.mp3" << QByteArray() << false
                                      << QByteArray("MusicItem: Exception while fetching mp3 \"");
    }
    void fetchDuration() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, learnt);
        QFETCH(QByteArray, logLine);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (!content.isEmpty()) QVERIFY(writeAll(path, content));
        auto item = MusicItem::fromFile(path, Tags{});
        // An odd small value that no real read would give: if it is still there afterwards, the
        // refused or failed read left the length alone.
        item->duration = 3us;

        // The log goes to standard output, so the capture must begin before the read does.
        StdoutCapture out;
        // Runs an event loop until the coroutine has finished. Failures are logged inside it and
        // do not reach this caller as exceptions.
        QCoro::waitFor(item->fetchDurationAsync());
        const QByteArray log = plain(out.take());
        QVERIFY2(log.contains(logLine), log.constData());
        if (learnt) {
            // A range and not an exact value for the length of the fixture; the log line below
            // narrows it to one second and a fraction.
            QVERIFY2(item->duration >= 900ms && item->duration <= 1200ms, qPrintable(QString::number(item->duration.count())));
            QVERIFY(log.contains(" duration: 0:00:01."));
        } else {
            QCOMPARE(item->duration, 3us);
        }
    }

    void fetchDurationWithoutPath() {
        // The default extension .mp3 gets this track past the extension check, so it fails for
        // want of a file path. The log then names it by its id, and the length remains 0.
        auto item = MusicItem::fromJson(parse(R"({"id":"remote"})"), QStringLiteral("p"));
        StdoutCapture out;
        QCoro::waitFor(item->fetchDurationAsync());
        QVERIFY(plain(out.take()).contains("MusicItem: Exception while fetching mp3 \"remote\" duration: "));
        QCOMPARE(item->duration, 0us);
    }

    // The read runs on a worker; the track stays alive for it even when every holder lets go.
    void fetchDurationKeepsTheTrackAlive() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.mp3"));
        QVERIFY(writeAll(path, readAll(fixturePath(QStringLiteral("id3/audio.mp3")))));
        auto item = MusicItem::fromFile(path, Tags{});
        // Watches the track without holding it, so it cannot itself be what keeps the track alive.
        const std::weak_ptr<MusicItem> weak = item;
        StdoutCapture out;
        // The read starts here and must take its own hold on the track before the next line drops
        // the last one outside.
        auto task = item->fetchDurationAsync();
        item.reset(); // the worker may or may not have answered yet; either way the write lands on a live track
        QCoro::waitFor(task);
        // The task object is still in scope, so this also shows that a finished read no longer
        // holds the track.
        QVERIFY(weak.expired());
        QVERIFY(plain(out.take()).contains("duration: 0:00:0"));
    }

    // Which length replaces which (microseconds): the player's report replaces the file's headers
    // only in their whole second and never a walk over its frames, the file's headers never replace
    // where its audio was heard to end, a file's audio that ended earlier than its length (also one
    // played before) by more than the file's slack (its encoder's delay and padding) is its
    // length, a file that played no audio keeps no length, and a source's length in another whole
    // second replaces any.
    // The frame reader's word on a file: its headers' or a walk's length as the rule takes it, or
    // no audio at all, which replaces any length and stands as a played zero.
    void mp3LengthOfNoAudioIsAPlayedZero_data() {
        // The enums travel through the table as int and are cast back in the test, which spares
        // declaring them to Qt's type system.
        QTest::addColumn<int>("held");
        QTest::addColumn<qint64>("heldUs");
        QTest::addColumn<int>("change");
        using O = LengthOrigin;
        QTest::newRow("older whole seconds") << int(O::given) << qint64(8'000'000) << int(LengthChange::length);
        QTest::newRow("headers") << int(O::headers) << qint64(8'208'000) << int(LengthChange::length);
        QTest::newRow("the player's") << int(O::player) << qint64(8'000'000) << int(LengthChange::length);
        // Offering the same state again reports no change, so a caller acting on the answer has
        // nothing to do.
        QTest::newRow("a played zero already") << int(O::played) << qint64(0) << int(LengthChange::none);
    }
    void mp3LengthOfNoAudioIsAPlayedZero() {
        QFETCH(int, held);
        QFETCH(qint64, heldUs);
        QFETCH(int, change);
        MusicItem track(MusicItem::Fields{.id = QStringLiteral("t")});
        // Sets the starting state directly; the replacement rules apply to the offer calls that
        // follow.
        track.setLength(std::chrono::microseconds(heldUs), LengthOrigin(held));
        QCOMPARE(int(track.offerMp3Length(Mp3Length{.isWithoutAudio = true})), change);
        QVERIFY(track.hasPlayedNoAudio());
        QCOMPARE(track.time(), QStringLiteral("0:00"));
        // Once there, neither the headers nor the player replace it.
        QCOMPARE(int(track.offerMp3Length(Mp3Length{.duration = std::chrono::microseconds(8'208'000)})), int(LengthChange::none));
        // The player's length is refused although the same origin may replace the headers within
        // one second: a played zero is final here.
        QCOMPARE(int(track.offerLength(std::chrono::microseconds(8'000'000), LengthOrigin::player)), int(LengthChange::none));
        QVERIFY(track.hasPlayedNoAudio());
    }

    void lengthReplacesOnlyALesserOne_data() {
        QTest::addColumn<int>("held");
        QTest::addColumn<qint64>("heldUs");
        QTest::addColumn<int>("offered");
        QTest::addColumn<qint64>("offeredUs");
        QTest::addColumn<int>("holder");
        QTest::addColumn<qint64>("keptUs");
        QTest::addColumn<int>("change");
        QTest::addColumn<qint64>("slackUs"); // the file's, for a played length
        // -1 can serve as "none" because a length is never negative in these rows; the test turns
        // it into an empty optional.
        QTest::addColumn<qint64>("slackFromUs"); // the headers' length it is counted from; -1: none
        using O = LengthOrigin;
        using H = LengthHolder;
        using C = LengthChange;
        // Typed parameters catch swapped origins, holders and changes when compiling, which bare
        // ints would not. Rows that give no slack use 150 ms and no headers' length to count it
        // from.
        const auto row = [](const char* name, O held, qint64 heldUs, O offered, qint64 offeredUs, H holder, qint64 keptUs, C change,
                            qint64 slackUs = 150'000, qint64 slackFromUs = -1) {
            QTest::newRow(name) << int(held) << heldUs << int(offered) << offeredUs << int(holder) << keptUs << int(change) << slackUs
                                << slackFromUs;
        };
        row("nothing yet, the player's", O::given, 0, O::player, 2'500'000, H::file, 2'500'000, C::length);
        // The player is almost two minutes above the walk, yet a length counted frame by frame
        // stands.
        row("walked frames, the player's guess", O::frames, 600'032'000, O::player, 719'585'000, H::file, 600'032'000, C::none);
        // Both lie in second 4, so the player's finer value is taken: 4.321 s becomes 4.400 s.
        row("headers, the player in the same second", O::headers, 4'321'000, O::player, 4'400'000, H::file, 4'400'000, C::length);
        // 4,400,321 and 4,400,000 fall in the same millisecond. The new value is stored, but the
        // change is reported as one of origin, not of length.
        row("headers, the player to the millisecond", O::headers, 4'400'321, O::player, 4'400'000, H::file, 4'400'000, C::origin);
        // Second 4 against second 1: the headers stay, since the player may refine them but not
        // contradict them.
        row("headers, the player in another second", O::headers, 4'321'000, O::player, 1'000'000, H::file, 4'321'000, C::none);
        // For a file, a given length is the weakest: the player replaces it even in another
        // second. The stream row further down keeps it.
        row("older whole seconds, the player's", O::given, 4'000'000, O::player, 1'000'000, H::file, 1'000'000, C::length);
        row("headers, audio ended early", O::headers, 61'753'000, O::played, 49'354'000, H::file, 49'354'000, C::length);
        row("headers, audio ended 0.9 s early", O::headers, 3'000'000, O::played, 2'100'000, H::file, 2'100'000, C::length);
        // 5,146 less 4,832 is 314 ms, more than the default slack of 150 ms, so the audio's end
        // becomes the length.
        row("headers, audio ended 0.3 s early", O::headers, 5'146'000, O::played, 4'832'000, H::file, 4'832'000, C::length);
        // 80 ms early is inside the default 150 ms, so this counts as padding and the headers
        // stay.
        row("headers, audio ended within the encoder's padding", O::headers, 3'000'000, O::played, 2'920'000, H::file,
            3'000'000, C::none);
        // 12 kHz with a LAME tag: 576 + 1,776 samples and two frames, 292 ms.
        row("headers, audio ended within the LAME tag's delay and padding", O::headers, 14'160'000, O::played, 13'916'000, H::file,
            14'160'000, C::none, 292'000);
        // 300 ms early exceeds the 292 ms of slack, while the 244 ms of the row before stayed
        // within it.
        row("headers, audio ended past the LAME tag's delay and padding", O::headers, 14'160'000, O::played, 13'860'000, H::file,
            13'860'000, C::length, 292'000);
        // 100 ms early would pass under the default slack, but here the file's own is 96 ms, so
        // the shorter length is taken.
        row("headers, audio ended 0.1 s early, four 48 kHz frames", O::headers, 3'000'000, O::played, 2'900'000, H::file,
            2'900'000, C::length, 96'000);
        // 8 kHz with a LAME tag: headers 8.208 s, the player's 8 s without the delay and padding;
        // 1,105 + 559 samples and two frames, 352 ms, counted once, from the headers.
        row("the player's, audio ended 0.29 s early", O::player, 8'000'000, O::played, 7'709'000, H::file, 7'709'000, C::length,
            352'000, 8'208'000);
        // The limit is 8,208 less 352, so 7,856 ms. 7,925 lies above it and changes nothing; the
        // 7,709 of the row before lies below it, though it is just 291 ms under the player's
        // 8,000.
        row("the player's, audio ended within the slack from the headers", O::player, 8'000'000, O::played, 7'925'000, H::file,
            8'000'000, C::none, 352'000, 8'208'000);
        // 7,800 is below the limit of 7,856 ms, so it replaces the headers; the next row's 7,900
        // is above it and does not.
        row("headers, audio ended past the slack from them", O::headers, 8'208'000, O::played, 7'800'000, H::file, 7'800'000,
            C::length, 352'000, 8'208'000);
        row("headers, audio ended within the slack from them", O::headers, 8'208'000, O::played, 7'900'000, H::file, 8'208'000,
            C::none, 352'000, 8'208'000);
        // 7,800 is below the limit as well, but it is later than the 7,700 already held, and an
        // end of audio can shorten a file's length, not extend it.
        row("the player's below the headers less the slack, audio ended later", O::player, 7'700'000, O::played, 7'800'000,
            H::file, 7'700'000, C::none, 352'000, 8'208'000);
        // A second end of audio is measured against the first: 7,709 less 7,600 is 109 ms, within
        // the slack, so small differences between playings do not move the length.
        row("played, earlier within the slack, headers given", O::played, 7'709'000, O::played, 7'600'000, H::file, 7'709'000,
            C::none, 352'000, 8'208'000);
        // A played zero is not the empty zero of the first row. It says that the file has no
        // audio, so neither the player, the headers nor a later end of audio replaces it.
        row("played no audio, the player's", O::played, 0, O::player, 30'000'000, H::file, 0, C::none);
        row("played no audio, the headers", O::played, 0, O::headers, 30'000'000, H::file, 0, C::none);
        row("played no audio, audio ended later", O::played, 0, O::played, 2'000'000, H::file, 0, C::none);
        // 1,354 ms earlier than the end heard before, well past the slack, so the newer end is
        // taken.
        row("played, audio ended earlier still", O::played, 49'354'000, O::played, 48'000'000, H::file, 48'000'000, C::length);
        // A source's length in another whole second replaces even an end that was heard.
        row("played, a source's length in another second", O::played, 49'354'000, O::given, 61'000'000, H::file, 61'000'000,
            C::length);
        row("headers, a source's length in another second", O::headers, 4'321'000, O::given, 20'000'000, H::stream,
            20'000'000, C::length);
        row("played, the headers again", O::played, 49'354'000, O::headers, 61'753'000, H::file, 49'354'000, C::none);
        // Both lie in second 49, which would be enough against headers, but not against a heard
        // end.
        row("played, the player's", O::played, 49'354'000, O::player, 49'100'000, H::file, 49'354'000, C::none);
        // For a stream the source's length holds against a player in another second, the opposite
        // of the file row with older whole seconds.
        row("a source's length, the player in another second", O::given, 20'000'000, O::player, 2'884'000, H::stream, 20'000'000, C::none);
        // Within second 20 the player adds the fraction that a source's whole seconds lack.
        row("a source's length, the player in the same second", O::given, 20'000'000, O::player, 20'900'000, H::stream, 20'900'000, C::length);
        row("a source's length, played", O::given, 2'000'000, O::played, 2'160'000, H::stream, 2'000'000, C::none);
        // Taking the source's 20 s would throw away the 0.9 s already known, so a length in the
        // same second is ignored.
        row("a source's same whole seconds", O::player, 20'900'000, O::given, 20'000'000, H::stream, 20'900'000, C::none);
        // An estimated stream has no settled length: each new value of the player replaces the
        // last, even across seconds, and so does the end of the audio in the next row.
        row("an estimate, the next one", O::player, 1'093'000, O::player, 3'216'000, H::estimatedStream, 3'216'000, C::length);
        row("an estimate, played", O::player, 3'888'000, O::played, 2'160'000, H::estimatedStream, 2'160'000, C::length);
    }
    void lengthReplacesOnlyALesserOne() {
        QFETCH(int, held);
        QFETCH(qint64, heldUs);
        QFETCH(int, offered);
        QFETCH(qint64, offeredUs);
        QFETCH(int, holder);
        QFETCH(qint64, keptUs);
        QFETCH(int, change);
        QFETCH(qint64, slackUs);
        QFETCH(qint64, slackFromUs);
        MusicItem track(MusicItem::Fields{.id = QStringLiteral("t")});
        track.setLength(std::chrono::microseconds(heldUs), LengthOrigin(held));
        // A negative number stands for no headers' length, in which case the slack is counted from
        // the length held.
        const auto slackFrom = slackFromUs < 0 ? std::nullopt : std::optional(std::chrono::microseconds(slackFromUs));
        QCOMPARE(int(track.offerLength(std::chrono::microseconds(offeredUs), LengthOrigin(offered), LengthHolder(holder),
                                       std::chrono::microseconds(slackUs), slackFrom)),
                 change);
        // Compared in microseconds, so the row where just the origin changes still has to store
        // the exact new value.
        QCOMPARE(track.duration.count(), keptUs);
        // The origin follows the outcome: an offer that changed anything leaves its own origin
        // behind, a refused one leaves the old origin in place.
        QCOMPARE(int(track.lengthOrigin()), change == int(LengthChange::none) ? held : offered);
    }
};

// The application object created here also serves QCoro::waitFor, which runs an event loop.
QTEST_GUILESS_MAIN(TestItems)
#include "tst_items.moc"
