/*
 * Pins down the exact JSON that page, section, header and button descriptions turn into, then
 * checks section lookup, item replacement, header cloning, text output, callbacks and event
 * arguments. Small helpers build items with fixed fields and turn JSON into strings, so a
 * comparison covers key order as well as values. A slot ending in _data supplies the rows that Qt
 * Test feeds, one at a time, to the slot of the same name. Section ids come from a count that runs
 * on from one section to the next, so they are compared with each other and not with fixed
 * numbers.
 */
#include "logic/GroupItem.h"
#include "logic/ItemAction.h"
#include "logic/MusicItem.h"
#include "logic/PageDescr.h"
#include "logic/Source.h"
#include "testutil.h"

#include <QTest>

namespace {

// dump() without an indent gives one compact line with members in stored order. The expected texts
// put "type" before "title", so they fail if Json ever sorts its keys.
QString dump(const Json& json) { return QString::fromStdString(json.dump()); }

// Collects the keys in iteration order, so comparing the list checks their order as well as which
// ones exist.
QStringList keys(const Json& json) {
    QStringList out;
    for (const auto& [key, value] : json.items()) out.append(QString::fromStdString(key));
    return out;
}

// The id doubles as the title, so a test needs just one string to tell groups apart.
ItemPtr group(const QString& id) {
    return std::make_shared<GroupItem>(GroupItem::Fields{.id = id, .title = id, .sourceId = QStringLiteral("s")});
}

ItemPtr track(const QString& id) {
    return std::make_shared<MusicItem>(MusicItem::Fields{.id = id, .extension = QStringLiteral(".mp3"), .sourceId = QStringLiteral("s")});
}

} // namespace

class TestPages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bareMusicPage() {
        const MusicPageDescr page(QStringLiteral("All"), {});
        // Unset parts come out in different ways: wrapper, button and attrs as null, but props as
        // an empty object. scrollPos is a floating-point number, hence 0.0 and not 0.
        QCOMPARE(dump(page.toJson()),
                 QStringLiteral(R"({"type":"music","title":"All","sectionlist":[],"wrapper":null,"actionBtnDescr":null,)"
                                R"("scrollPos":0.0,"attrs":null,"props":{}})"));
        QCOMPARE(page.type(), PageDescrType::music);
        // These two fields are read from the object because toJson() leaves them out.
        QVERIFY(!page.isModifyPlaylist);
        QCOMPARE(page.version, 0);
    }

    void fullMusicPage() {
        // The -1 is the row count and comes back below as "rowsCount":-1.
        auto section = std::make_shared<SectionDescr>(-1, ItemList{track(QStringLiteral("t"))});
        section->header = std::make_shared<SectionHeaderDescr>(SectionHeaderDescr{.title = QStringLiteral("H"), .subtitle = {}, .actionBtnDescr = {}});
        section->index = 2;
        section->isBigTile = true;
        section->props = Json::parse(R"({"p":1})");
        MusicPageDescr page(QStringLiteral("Album"), {section});
        // The picture bytes stay out of the JSON, which carries just "hasPicture":true. The null
        // QString given as button text becomes "", whereas the unset subtitle becomes null.
        page.wrapper = std::make_shared<PageHeaderDescr>(PageHeaderDescr{
            .title = QStringLiteral("W"), .subtitle = {}, .picture = PictureTag{QStringLiteral("image/png"), QByteArray("x")},
            .actionBtnDescr =
                std::make_shared<ActionBtnDescr>(ActionBtnDescr{.text = QString(), .icon = IconName::shuffle, .callback = {}})});
        page.actionBtnDescr = std::make_shared<ActionBtnDescr>(ActionBtnDescr{.text = QStringLiteral("Go"), .icon = {}, .callback = {}});
        page.scrollPos = 12.5;
        page.attrs = Json::parse(R"({"a":true})");
        // Both get values other than their defaults, so the key list below shows that they stay
        // out of the JSON even when set.
        page.isModifyPlaylist = true;
        page.version = 3;

        const Json json = page.toJson();
        // This check has to come first: json is const, and operator[] on a const object requires
        // the key to exist. A failed QCOMPARE leaves the slot before those reads.
        QCOMPARE(keys(json), QStringList({"type", "title", "sectionlist", "wrapper", "actionBtnDescr", "scrollPos", "attrs", "props"}));
        // The item's own toJson() is spliced into the expected text, so this pins the section's
        // layout and not the track's.
        QCOMPARE(dump(json["sectionlist"][0]),
                 QStringLiteral(R"({"header":{"title":"H","subtitle":null,"actionBtnDescr":null},"listType":"tracklist",)") +
                     QStringLiteral(R"("itemlist":[)") + dump(section->itemlist.first()->toJson()) +
                     QStringLiteral(R"(],"isBigTile":true,"rowsCount":-1,"index":2,"props":{"p":1}})"));
        QCOMPARE(dump(json["wrapper"]),
                 QStringLiteral(R"({"title":"W","subtitle":null,"hasPicture":true,"actionBtnDescr":{"text":"","iconName":"shuffle"}})"));
        QCOMPARE(dump(json["actionBtnDescr"]), QStringLiteral(R"({"text":"Go","iconName":null})"));
        QCOMPARE(json["scrollPos"].get<double>(), 12.5);
        QCOMPARE(dump(json["attrs"]), QStringLiteral(R"({"a":true})"));
    }

    void listType_data() {
        QTest::addColumn<ItemList>("items");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << ItemList{} << "tracklist";
        QTest::newRow("tracks") << ItemList{track(QStringLiteral("a")), track(QStringLiteral("b"))} << "tracklist";
        QTest::newRow("groups") << ItemList{group(QStringLiteral("g"))} << "grouplist";
        // One group at the front is enough for "grouplist", even with a track after it. An empty
        // list counts as "tracklist".
        QTest::newRow("group first") << ItemList{group(QStringLiteral("g")), track(QStringLiteral("t"))} << "grouplist";
    }
    void listType() {
        QFETCH(ItemList, items);
        QFETCH(QString, expected);
        const SectionDescr section(3, items);
        QCOMPARE(QString::fromStdString(section.toJson()["listType"].get<std::string>()), expected);
    }

    // With a row count alone, the index starts at -1, the header is null and props is an empty
    // object.
    void bareSection() {
        const SectionDescr section(4);
        QCOMPARE(dump(section.toJson()),
                 QStringLiteral(R"({"header":null,"listType":"tracklist","itemlist":[],"isBigTile":false,"rowsCount":4,"index":-1,"props":{}})"));
    }

    void otherPageKinds() {
        ControlsPageDescr controls(Json::parse(R"([{"type":"text","text":"hi"}])"), QStringLiteral("Settings"));
        // Props set after construction must show up in the output, since toJson() reads them when
        // it is called.
        controls.props["x"] = 1;
        QCOMPARE(dump(controls.toJson()),
                 QStringLiteral(R"({"type":"controls","title":"Settings","controls":[{"type":"text","text":"hi"}],"attrs":null,"props":{"x":1}})"));
        const WebViewPageDescr web(QStringLiteral("Web"));
        QCOMPARE(dump(web.toJson()), QStringLiteral(R"({"type":"webView","title":"Web","attrs":null,"props":{}})"));
    }

    void sectionIdsRiseAcrossPages() {
        // The three sections are made back to back because the checks expect steps of exactly one.
        // Another section created in between would take an id and break them.
        auto a = std::make_shared<SectionDescr>(1);
        auto b = std::make_shared<SectionDescr>(1);
        auto c = std::make_shared<SectionDescr>(1);
        QCOMPARE(b->id, a->id + 1);
        QCOMPARE(c->id, b->id + 1);
        QVERIFY(a->id > 0);

        const MusicPageDescr first(QStringLiteral("1"), {a, b});
        const MusicPageDescr second(QStringLiteral("2"), {c});
        QCOMPARE(first.findSection(b->id), b);
        // An id that exists but belongs to another page gives null: the search covers the page's
        // own sections only.
        QCOMPARE(first.findSection(c->id), nullptr);
        QCOMPARE(second.findSection(c->id), c);
    }

    void firstItemlist() {
        MusicPageDescr empty(QStringLiteral("Empty"), {});
        QVERIFY(empty.firstItemlistOrEmpty().isEmpty());
        // The capture has to exist before the call, because the message is printed during it. The
        // call then leaves the page without sections instead of creating one.
        StdoutCapture out;
        empty.setFirstItemlist({track(QStringLiteral("t"))});
        QVERIFY(out.take().contains("setFirstItemlist: the page \"Empty\" has no section"));
        QVERIFY(empty.sectionlist.isEmpty());

        auto first = std::make_shared<SectionDescr>(-1, ItemList{track(QStringLiteral("old"))});
        auto second = std::make_shared<SectionDescr>(1, ItemList{track(QStringLiteral("keep"))});
        MusicPageDescr page(QStringLiteral("P"), {first, second});
        const ItemList fresh{track(QStringLiteral("n1")), track(QStringLiteral("n2"))};
        page.setFirstItemlist(fresh);
        // Only the first section's items are swapped; the second still holds "keep".
        QCOMPARE(page.firstItemlistOrEmpty(), fresh);
        QCOMPARE(second->itemlist.first()->id, QStringLiteral("keep"));
    }

    void headerCloneSharesValues() {
        auto button = std::make_shared<ActionBtnDescr>(ActionBtnDescr{.text = QStringLiteral("b"), .icon = {}, .callback = {}});
        const PageHeaderDescr header{.title = QStringLiteral("t"), .subtitle = QStringLiteral("s"),
                                     .picture = PictureTag{QStringLiteral("image/png"), QByteArray("p")}, .actionBtnDescr = button};
        // The copy is a new header that points to the same button object, so a change made to the
        // button through one header is seen through the other.
        const auto copy = header.clone();
        QVERIFY(copy.get() != &header);
        QCOMPARE(copy->actionBtnDescr, button);
        QCOMPARE(copy->picture, header.picture);
        QCOMPARE(copy->title, QStringLiteral("t"));
        QCOMPARE(copy->subtitle, QStringLiteral("s"));
    }

    void pageText() {
        MusicPageDescr page(QStringLiteral("Tracks"), {std::make_shared<SectionDescr>(-1), std::make_shared<SectionDescr>(1)});
        // The text gives the number of sections, not their content, and has a line break and four
        // spaces before attrs.
        QCOMPARE(page.toString(), QStringLiteral("{ title: Tracks, type: PageDescrType.music, sectionlist.length: 2,\n    attrs: null }"));
        page.attrs = Json::parse(R"({"k":"v"})");
        QVERIFY(page.toString().endsWith(QStringLiteral("attrs: {\"k\":\"v\"} }")));
    }

    void buttonCallbackAndActions() {
        int pressed = 0;
        // The lambda holds a reference to pressed, so the button must not be called after that
        // variable is gone.
        const ActionBtnDescr button{.text = QStringLiteral("x"), .icon = std::nullopt, .callback = [&] { ++pressed; }};
        button.callback();
        QCOMPARE(pressed, 1);

        bool closed = false;
        const DialogFuncs funcs{.showAddToPlaylist = {}, .showConfirm = {}, .closeActions = [&] { closed = true; }};
        const ItemAction action{.text = QStringLiteral("Close"),
                                .onTap = [](const DialogFuncs& f) -> QCoro::Task<> {
                                    f.closeActions();
                                    // co_return is what makes this lambda a coroutine. Without it
                                    // the body would end without returning the Task it promises.
                                    co_return;
                                },
                                .icon = IconName::clear};
        // waitFor() returns once the task has finished, so closed can be checked right after it.
        // The task refers to funcs, which must live until then.
        QCoro::waitFor(action.onTap(funcs));
        QVERIFY(closed);
    }

    void sourceEventArgs() {
        const auto t = track(QStringLiteral("t"));
        SourceEventArgs args;
        args.set(QStringLiteral("title"), Json("New"));
        args.set(QStringLiteral("itemlist"), ItemList{t});
        // Setting "title" again replaces its value but keeps its place, so it still comes before
        // "itemlist" in the expected text.
        args.set(QStringLiteral("title"), Json("Renamed"));
        QCOMPARE(dump(args.toJson()), QStringLiteral(R"({"title":"Renamed","itemlist":[)") + dump(t->toJson()) + QStringLiteral("]}"));
        // The list gives back the same item pointer that was put in, not one rebuilt from JSON.
        // Asking for an item under a key that holds plain JSON gives null, and a missing key gives
        // nullopt.
        QCOMPARE(args.itemlist(QStringLiteral("itemlist")).first(), t);
        QCOMPARE(args.item(QStringLiteral("title")), nullptr);
        QCOMPARE(args.json(QStringLiteral("missing")), std::nullopt);

        const SourceEventArgs fromTrack(t->toJson());
        QCOMPARE(dump(fromTrack.toJson()), dump(t->toJson()));
        // Arguments with nothing set still give an object, not JSON null.
        QVERIFY(SourceEventArgs().toJson().is_object());
    }
};

// Starts a QCoreApplication, so no display is needed. The moc output is included below because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestPages)
#include "tst_pages.moc"
