// The multi-selection: sets per list view, the queue's own set, counts, single-source and the
// sorted map that the multi-item actions receive.
#include "logic/GroupItem.h"
#include "logic/async.h"
#include "states/SelectionState.h"
#include "testutil.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// Drives SelectionState through the sets it hands out and checks the result as text or as counts.
// Each test ticks entries with selectItem, which toggles, then reads the total, the single-source
// flag or the sorted map. The helper below builds a new item per call, so two calls with the same
// id give equal-looking but distinct entries. Tests that untick something must therefore keep the
// first pointer.
MusicItemPtr track(const QString& id, const QString& sourceId = u"FsSource"_s) {
    auto t = fileTrack(u"/music/"_s + id + u".mp3"_s);
    t->id = id;
    t->sourceId = sourceId;
    return t;
}

// "key: i,j; key: …" of a sorted map.
QString shape(const SortedSelection& map) {
    // A set without entries still prints its key, so an empty queue set gives "-1: " with the
    // trailing space, and the expected strings depend on that.
    QStringList parts;
    for (const auto& [key, entries] : map) {
        QStringList indexes;
        for (const IndexedItem& e : entries) indexes << QString::number(e.index);
        parts << key + u": "_s + indexes.join(u',');
    }
    return parts.join(u"; "_s);
}
} // namespace

// Qt Test runs each private slot as a test. Every slot builds its own SelectionState, so no
// selection leaks from one to the next and their order doesn't matter.
class TestSelectionState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void freshStateHasOnlyTheQueueSet() {
        SelectionState state;
        QCOMPARE(state.count(), 0);
        // A selection that was never touched counts as single-source; one that was emptied by
        // unticking doesn't, as the next test shows.
        QVERIFY(state.isSingleSource());
        QCOMPARE(shape(state.getSortedMap()), u"-1: "_s);
    }

    void selectingTwiceUnselects() {
        SelectionState state;
        int redraws = 0;
        const SelectionSetPtr set = state.makeSet(0, [&] { ++redraws; });
        // Attached after makeSet, so the spy counts just the two toggles.
        QSignalSpy changed(&state, &SelectionState::changed);
        const IndexedItem entry{4, track(u"a"_s)};
        set->selectItem(entry);
        QCOMPARE(state.count(), 1);
        QVERIFY(state.isSingleSource());
        QVERIFY(set->contains(entry));
        set->selectItem(entry);
        QCOMPARE(state.count(), 0);
        QVERIFY(!state.isSingleSource());
        QVERIFY(!set->contains(entry));
        QCOMPARE(redraws, 2);
        QCOMPARE(changed.count(), 2);
    }

    // The same track at another index, or a copy of it at the same index, is another entry.
    void entriesAreIndexAndVeryItem() {
        SelectionState state;
        const SelectionSetPtr set = state.makeSet(0, {});
        const MusicItemPtr a = track(u"a"_s);
        set->selectItem({1, a});
        set->selectItem({2, a});
        // The index and id match the first entry, but track() makes a new object. Comparing by id
        // would untick the first entry and leave a count of 1 instead of 3.
        set->selectItem({1, track(u"a"_s)});
        QCOMPARE(state.count(), 3);
        QCOMPARE(SelectionState::flattenMap(state.getSortedMap()).size(), 3);
    }

    void sortedMapKeepsRegistrationOrderAndSortsByIndex() {
        SelectionState state;
        const SelectionSetPtr list = state.makeSet(0, {});
        const SelectionSetPtr grid = state.makeSet(3, {});
        const MusicItemPtr q = track(u"q"_s);
        MusicItemList tracks;
        for (int i = 0; i < 6; ++i) tracks << track(QString::number(i));
        // Ticked as 5, 1, 3, these come out of the sorted map as 1, 3, 5.
        for (int i : {5, 1, 3}) list->selectItem({i, tracks[i]});
        // Ticked after the list's entries, yet first in the map: sets follow the order in which
        // they were registered, and the queue's set is there from the start.
        state.queueSet().selectItem({0, q});
        grid->selectItem({2, tracks[2]});
        QCOMPARE(shape(state.getSortedMap()), u"-1: 0; 0: 1,3,5; 3: 2"_s);
        QCOMPARE(SelectionState::flattenMap(state.getSortedMap()),
                 (MusicItemList{q, tracks[1], tracks[3], tracks[5], tracks[2]}));
        // The ticking order stays in the set itself.
        QCOMPARE(list->items().first().index, 5);
    }

    void mixedSourcesAreNotSingleSource() {
        SelectionState state;
        const SelectionSetPtr list = state.makeSet(0, {});
        list->selectItem({0, track(u"a"_s)});
        state.queueSet().selectItem({0, track(u"p"_s, u"plugin"_s)});
        QCOMPARE(state.count(), 2);
        QVERIFY(!state.isSingleSource());
        // Takes the item back out of the set because unticking needs the very same pointer;
        // another track() call would add a third entry. With the plugin entry gone, a single
        // source is left.
        state.queueSet().selectItem({0, state.queueSet().items().first().item});
        QVERIFY(state.isSingleSource());
    }

    void disposingAViewDropsItsEntries() {
        SelectionState state;
        const SelectionSetPtr grid = state.makeSet(2, {});
        grid->selectItem({0, track(u"a"_s)});
        grid->selectItem({1, track(u"b"_s)});
        state.queueSet().selectItem({0, track(u"q"_s)});
        QCOMPARE(state.count(), 3);
        grid->removeSelf();
        QCOMPARE(state.count(), 1);
        QCOMPARE(shape(state.getSortedMap()), u"-1: 0"_s);
    }

    // A view that goes after its successor registered under the same key leaves the successor.
    void removingAReplacedSetKeepsTheNewOne() {
        SelectionState state;
        const SelectionSetPtr old = state.makeSet(0, {});
        const SelectionSetPtr newer = state.makeSet(0, {});
        newer->selectItem({7, track(u"a"_s)});
        old->removeSelf();
        QCOMPARE(state.count(), 1);
        QCOMPARE(shape(state.getSortedMap()), u"-1: ; 0: 7"_s);
    }

    void replacingASetWithEntriesClearsThemVisibly() {
        SelectionState state;
        int oldRedraws = 0;
        const SelectionSetPtr old = state.makeSet(0, [&] { ++oldRedraws; });
        old->selectItem({1, track(u"a"_s)});
        QCOMPARE(oldRedraws, 1);
        // Attached after the tick, so the one signal counted below comes from the replacement
        // alone.
        QSignalSpy changed(&state, &SelectionState::changed);
        const SelectionSetPtr newer = state.makeSet(0, {});
        QCOMPARE(state.count(), 0);
        QVERIFY(old->items().isEmpty());
        QCOMPARE(oldRedraws, 2);
        QCOMPARE(changed.count(), 1);
        // An empty set is replaced quietly.
        state.makeSet(0, {});
        QCOMPARE(changed.count(), 1);
    }

    // Host-built sections have the index -1: their set never takes the queue's place.
    void aSectionKeyedMinusOneLeavesTheQueueSet() {
        SelectionState state;
        state.queueSet().selectItem({0, track(u"q"_s)});
        const SelectionSetPtr section = state.makeSet(-1, {});
        section->selectItem({3, track(u"s"_s)});
        QCOMPARE(state.count(), 2);
        QCOMPARE(state.queueSet().items().size(), 1);
        // The key -1 appears twice, so the sorted map can't be treated as having unique keys, and
        // a lookup by key would be ambiguous.
        QCOMPARE(shape(state.getSortedMap()), u"-1: 0; -1: 3"_s);
        section->removeSelf();
        QCOMPARE(state.count(), 1);
        QCOMPARE(state.queueSet().items().size(), 1);
    }

    void unselectAllKeepsTheSets() {
        SelectionState state;
        int redraws = 0;
        const SelectionSetPtr list = state.makeSet(0, [&] { ++redraws; });
        list->selectItem({0, track(u"a"_s)});
        state.queueSet().selectItem({0, track(u"q"_s)});
        state.unselectAll();
        QCOMPARE(state.count(), 0);
        // The one redraw comes from the tick above; unselectAll doesn't call the set's callback.
        QCOMPARE(redraws, 1);
        // The old set pointer still feeds the state after unselectAll, so a view needn't register
        // again.
        list->selectItem({2, track(u"b"_s)});
        QCOMPARE(shape(state.getSortedMap()), u"-1: ; 0: 2"_s);
    }

    void actOpensTheSelectionsActions() {
        SelectionState state;
        SortedSelection seen;
        int opened = 0;
        state.setMultiActions([&](SortedSelection selection, std::function<void()> unselect) {
            ++opened;
            // Copied before unselect() runs, so the entry can still be checked once the state is
            // empty.
            seen = selection;
            unselect();
            return done();
        });
        state.act();
        QCOMPARE(opened, 0); // nothing selected
        const SelectionSetPtr list = state.makeSet(0, {});
        list->selectItem({1, track(u"a"_s)});
        state.act();
        QCOMPARE(opened, 1);
        QCOMPARE(shape(seen), u"-1: ; 0: 1"_s);
        QCOMPARE(state.count(), 0);
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include that follows is required
// because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestSelectionState)
#include "tst_selection_state.moc"
