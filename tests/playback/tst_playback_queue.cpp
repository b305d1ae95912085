// The play queue: index rules of every operation, version counting, repeat, shuffle, and the
// playlist record.
#include "logic/playback/PlaybackQueue.h"
#include "logic/playlist/Playlist.h"

#include "testutil.h"

#include <QTest>

#include <map>

namespace {
// Leaves the other fields at their defaults. Each call makes a new object, so two tracks with the
// same id still differ when compared as pointers, which several tests rely on.
MusicItemPtr track(const QString& id, const QString& sourceId = QStringLiteral("FsSource")) {
    return std::make_shared<MusicItem>(MusicItem::Fields{.id = id, .sourceId = sourceId});
}

// Tracks named by single letters: "ABC" -> [A, B, C].
MusicItemList tracks(const QString& letters) {
    // A repeated letter gives two separate objects with one id: "ABA" holds two different tracks
    // called A.
    MusicItemList list;
    for (const QChar c : letters) list << track(QString(c));
    return list;
}

// The ids are joined without a separator, so the result is unambiguous only while each id is a
// single letter. Order and duplicates show up directly, as in "ACDB".
QString idsOf(const MusicItemList& list) {
    QString ids;
    for (const auto& item : list) ids += item->id;
    return ids;
}
} // namespace

// Checks the queue without any player. Qt Test runs all slots on one object, so `queue` and
// `indexChanges` survive from one test to the next; a test that uses them has to call makeQueue
// first, while the others build a local queue of their own.
class TestPlaybackQueue : public QObject {
    Q_OBJECT

    std::unique_ptr<PlaybackQueue> queue;
    // The indices passed to onIndexChange since the last makeQueue, in order. An empty list means
    // that the callback did not run, which is not the same as the index being reported unchanged.
    QList<int> indexChanges;

    // A queue over `letters` with the given index, the callback recording from then on.
    void makeQueue(const QString& letters, int current) {
        // The fixed seed makes a shuffle in these tests come out the same on every run.
        queue = std::make_unique<PlaybackQueue>(PlaybackQueue::RandomEngine(7));
        queue->items = tracks(letters);
        // The list and index are written straight into the fields, which leaves the version at 0
        // and allows states such as index 7 in a list of three. Tests can therefore compare the
        // version with the number of counted operations.
        queue->currentIdx = current;
        indexChanges.clear();
        queue->onIndexChange = [this](int i) { indexChanges << i; };
    }

private Q_SLOTS:
    // Index -1 stands for no current track. Asking for the current track then throws instead of
    // returning null, so callers check hasValidIndex first.
    void initialState() {
        PlaybackQueue q;
        QVERIFY(q.isEmpty());
        QCOMPARE(q.currentIdx, -1);
        QCOMPARE(q.repeat, RepeatState::norepeat);
        QCOMPARE(q.version, 0);
        QVERIFY(!q.hasValidIndex());
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, q.getCurrentMusicItem());
    }

    void removeAt_data() {
        QTest::addColumn<QString>("items");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("newCurrent");
        QTest::addColumn<QString>("currentTrack");  // "" when the index names none
        // Removing B at 1 leaves the index at 1, where C now stands. Removing A at 0 instead
        // lowers the index from 1 to 0, so that it still names B.
        QTest::newRow("current in the middle: the next slides in") << "ABC" << 1 << 1 << "AC" << 1 << "C";
        QTest::newRow("before the current") << "ABC" << 1 << 0 << "BC" << 0 << "B";
        QTest::newRow("after the current") << "ABC" << 1 << 2 << "AB" << 1 << "B";
        // With C gone from 2, the list has two entries and index 2 would lie past the end, so it
        // drops to 1.
        QTest::newRow("current at the end: the previous") << "ABC" << 2 << 2 << "AB" << 1 << "B";
        QTest::newRow("the only track") << "A" << 0 << 0 << "" << -1 << "";
        QTest::newRow("no current") << "ABC" << -1 << 0 << "BC" << -1 << "";
    }
    void removeAt() {
        QFETCH(QString, items);
        QFETCH(int, current);
        QFETCH(int, index);
        QFETCH(QString, after);
        QFETCH(int, newCurrent);
        QFETCH(QString, currentTrack);
        makeQueue(items, current);
        queue->removeAt(index);
        QCOMPARE(idsOf(queue->items), after);
        QCOMPARE(queue->currentIdx, newCurrent);
        // The index is tested first because getCurrentMusicItem throws when no track is current.
        QCOMPARE(queue->hasValidIndex() ? queue->getCurrentMusicItem()->id : QString(), currentTrack);
        // removeAt does not count as a new version, unlike moveElement, clear and the inserts.
        QCOMPARE(queue->version, 0);
    }

    void removingTheLastTrackReportsMinusOne() {
        makeQueue("A", 0);
        queue->removeAt(0);
        QCOMPARE(indexChanges, QList<int>{-1});
    }

    void removeAtOutsideTheListChangesNothing() {
        makeQueue("ABC", 2);
        // Index 3 equals the size and names no track. The call throws before it touches list or
        // index, and the callback stays silent.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, queue->removeAt(3));
        QCOMPARE(idsOf(queue->items), QStringLiteral("ABC"));
        QCOMPARE(queue->currentIdx, 2);
        QVERIFY(indexChanges.isEmpty());
    }

    // `to` is an insertion point in the list as it was before the move, so it runs from 0 to the
    // size inclusive. Moving 0 to 3 in ABCD puts A in front of D, at final index 2.
    void moveElement_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("newCurrent");
        // Items [A, B, C, D], current 1 (B).
        QTest::newRow("current follows a move from before it past it") << 0 << 3 << "BCAD" << 0;
        // Target 4 is the end of the list. Taking B out shifts the rest down by one, so B lands at
        // 3 and the index follows it there.
        QTest::newRow("the current track itself") << 1 << 4 << "ACDB" << 3;
        // Moving towards the front needs no such correction: D lands at exactly 1 and pushes B
        // from 1 to 2.
        QTest::newRow("a move from after it to before it") << 3 << 1 << "ADBC" << 2;
        QTest::newRow("untouched") << 2 << 4 << "ABDC" << 1;
    }
    void moveElement() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, after);
        QFETCH(int, newCurrent);
        makeQueue("ABCD", 1);
        queue->moveElement(from, to);
        QCOMPARE(idsOf(queue->items), after);
        QCOMPARE(queue->currentIdx, newCurrent);
        // Whatever moves, the index has to go on naming the same track, here B in all rows.
        QCOMPARE(queue->getCurrentMusicItem()->id, QStringLiteral("B"));
        QCOMPARE(queue->version, 1);
    }

    // 5 is one past the last insertion point of four tracks, and 4 is no track to take. Both ends
    // are checked before the track is taken out, otherwise a bad target would drop it from the
    // list.
    void moveElementOutsideTheListLosesNothing() {
        makeQueue("ABCD", 1);
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, queue->moveElement(0, 5));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, queue->moveElement(4, 0));
        QCOMPARE(idsOf(queue->items), QStringLiteral("ABCD"));
        QCOMPARE(queue->version, 0);
    }

    void moving_data() {
        QTest::addColumn<QString>("items");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("repeat");  // a RepeatState
        QTest::addColumn<bool>("forward");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<int>("newCurrent");
        QTest::newRow("next") << "ABC" << 0 << int(RepeatState::norepeat) << true << true << 1;
        QTest::newRow("next at the end") << "ABC" << 2 << int(RepeatState::norepeat) << true << false << 2;
        QTest::newRow("next at the end, repeat all") << "ABC" << 2 << int(RepeatState::repeatAll) << true << true << 0;
        // next and prev ignore repeat one: they step as under norepeat, and only repeat all wraps.
        // Keeping the same track under repeat one is the work of proceed.
        QTest::newRow("next under repeat one moves on") << "ABC" << 0 << int(RepeatState::repeatOne) << true << true << 1;
        // From -1 the step forward gives 0, an ordinary move that needs no wrapping, so the result
        // is the same under norepeat.
        QTest::newRow("next from none, repeat all") << "ABC" << -1 << int(RepeatState::repeatAll) << true << true << 0;
        QTest::newRow("next from none") << "ABC" << -1 << int(RepeatState::norepeat) << true << true << 0;
        QTest::newRow("next in an empty queue") << "" << -1 << int(RepeatState::norepeat) << true << false << -1;
        QTest::newRow("prev") << "ABC" << 2 << int(RepeatState::norepeat) << false << true << 1;
        QTest::newRow("prev at the start") << "ABC" << 0 << int(RepeatState::norepeat) << false << false << 0;
        QTest::newRow("prev at the start, repeat all") << "ABC" << 0 << int(RepeatState::repeatAll) << false << true << 2;
        QTest::newRow("prev at the start, repeat one") << "ABC" << 0 << int(RepeatState::repeatOne) << false << false << 0;
    }
    void moving() {
        QFETCH(QString, items);
        QFETCH(int, current);
        QFETCH(int, repeat);
        QFETCH(bool, forward);
        QFETCH(bool, moved);
        QFETCH(int, newCurrent);
        makeQueue(items, current);
        queue->repeat = RepeatState(repeat);
        // canNext and canPrev have to be asked before the move, since next and prev change the
        // index they judge by. Both must agree with what the move then returns.
        QCOMPARE(forward ? queue->canNext() : queue->canPrev(), moved);
        QCOMPARE(forward ? queue->next() : queue->prev(), moved);
        QCOMPARE(queue->currentIdx, newCurrent);
        // A successful move reports its new index exactly once; a refused one leaves the callback
        // uncalled.
        QCOMPARE(indexChanges, moved ? QList<int>{newCurrent} : QList<int>{});
    }

    // Under repeat all both answers are true even with no tracks, so a true answer does not
    // promise that there is one to play.
    void repeatAllCanMoveInAnEmptyQueue() {
        makeQueue("", -1);
        queue->repeat = RepeatState::repeatAll;
        QVERIFY(queue->canNext());
        QVERIFY(queue->canPrev());
    }

    void proceed_data() {
        QTest::addColumn<int>("repeat");  // a RepeatState
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QList<int>>("changes");
        // Returns true without touching the index or running the callback. A caller that waits for
        // an index change to start playing would get none here.
        QTest::newRow("repeat one keeps the track") << int(RepeatState::repeatOne) << 2 << true << QList<int>{};
        QTest::newRow("norepeat moves on") << int(RepeatState::norepeat) << 1 << true << QList<int>{2};
        QTest::newRow("norepeat at the end") << int(RepeatState::norepeat) << 2 << false << QList<int>{};
        // From index 2 of three tracks the next is 0, and the callback reports it like any other
        // move.
        QTest::newRow("repeat all wraps") << int(RepeatState::repeatAll) << 2 << true << QList<int>{0};
    }
    void proceed() {
        QFETCH(int, repeat);
        QFETCH(int, current);
        QFETCH(bool, result);
        QFETCH(QList<int>, changes);
        makeQueue("ABC", current);
        queue->repeat = RepeatState(repeat);
        QCOMPARE(queue->proceed(), result);
        QCOMPARE(indexChanges, changes);
    }

    void toggleRepeatCycles() {
        PlaybackQueue q;
        q.toggleRepeat();
        QCOMPARE(q.repeat, RepeatState::repeatAll);
        q.toggleRepeat();
        QCOMPARE(q.repeat, RepeatState::repeatOne);
        q.toggleRepeat();
        QCOMPARE(q.repeat, RepeatState::norepeat);
    }

    void clear_data() {
        QTest::addColumn<QString>("items");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("newCurrent");
        QTest::addColumn<QList<int>>("changes");
        QTest::newRow("keeps the current track") << "ABC" << 1 << "B" << 0 << QList<int>{0};
        // The index was 0 and stays 0, yet it is still reported: clear runs the callback whenever
        // it keeps a track, not only when the number changes.
        QTest::newRow("current first") << "ABC" << 0 << "A" << 0 << QList<int>{0};
        QTest::newRow("current last") << "ABC" << 2 << "C" << 0 << QList<int>{0};
        QTest::newRow("no current") << "ABC" << -1 << "" << -1 << QList<int>{};
        // Index 5 names no track, so nothing is kept and the index is reset to -1 and reported. In
        // the row above it was -1 already, and nothing is reported.
        QTest::newRow("index outside the list") << "ABC" << 5 << "" << -1 << QList<int>{-1};
    }
    void clear() {
        QFETCH(QString, items);
        QFETCH(int, current);
        QFETCH(QString, after);
        QFETCH(int, newCurrent);
        QFETCH(QList<int>, changes);
        makeQueue(items, current);
        // Keeps the old pointers, because clear drops them from the queue; the last check needs
        // them to show that the kept entry is the same object and not a copy.
        const MusicItemList before = queue->items;
        queue->clear();
        QCOMPARE(idsOf(queue->items), after);
        QCOMPARE(queue->currentIdx, newCurrent);
        QCOMPARE(indexChanges, changes);
        QCOMPARE(queue->version, 1);
        if (current >= 0 && current < before.size()) QVERIFY(queue->items[0] == before[current]);
    }

    // The `index` column matters only for insertAll; the other two operations take their place
    // from the end of the list or from the current index.
    void inserts_data() {
        QTest::addColumn<int>("op");  // 0 addAll, 1 addAllNext, 2 insertAll
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("after");
        QTest::newRow("addAll appends") << 0 << 1 << 0 << "ABCXY";
        QTest::newRow("addAllNext after the current") << 1 << 1 << 0 << "ABXYC";
        // The place is the current index plus one, so -1 gives 0, the front of the list.
        QTest::newRow("addAllNext without a current") << 1 << -1 << 0 << "XYABC";
        QTest::newRow("addAllNext after the last") << 1 << 2 << 0 << "ABCXY";
        QTest::newRow("insertAll before the current") << 2 << 2 << 0 << "XYABC";
        QTest::newRow("insertAll at the end") << 2 << 0 << 3 << "ABCXY";
    }
    void inserts() {
        QFETCH(int, op);
        QFETCH(int, current);
        QFETCH(int, index);
        QFETCH(QString, after);
        makeQueue("ABC", current);
        const auto list = tracks("XY");
        if (op == 0) queue->addAll(list);
        else if (op == 1) queue->addAllNext(list);
        else queue->insertAll(index, list);
        QCOMPARE(idsOf(queue->items), after);
        QCOMPARE(queue->currentIdx, current);
        QCOMPARE(queue->version, 1);
        QVERIFY(indexChanges.isEmpty());
        // The queue holds the very objects it was given, so a later change to one shows in both
        // places.
        QVERIFY(queue->items[after.indexOf(QLatin1Char('X'))] == list[0]);
    }

    // insertAll does not move the index along. Index 2 named C in ABC and names B in XABC, so a
    // caller who wants to stay on the same track has to adjust the index.
    void insertBeforeTheCurrentLeavesTheIndex() {
        makeQueue("ABC", 2);
        queue->insertAll(0, tracks("X"));
        QCOMPARE(queue->currentIdx, 2);
        QCOMPARE(queue->getCurrentMusicItem()->id, QStringLiteral("B"));
    }

    void outOfRangeInsertsFailUnchanged_data() {
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("warning");
        // 4 is past the last insertion point of three tracks; 3 would still append.
        QTest::newRow("insertAll past the end") << 2 << 0 << 4 << "";
        QTest::newRow("insertAll before 0") << 2 << 0 << -1 << "";
        // addAllNext derives its place from the current index, so it is that index which is
        // checked: 3 would insert at 4, and -3 at -2. The smallest accepted value is -1.
        QTest::newRow("addAllNext with the index past the end")
            << 1 << 3 << 0 << "addAllNext: queue._currentIdx=\"3\" is out of bounds";
        QTest::newRow("addAllNext with the index below -1")
            << 1 << -3 << 0 << "addAllNext: queue._currentIdx=\"-3\" is out of bounds";
    }
    void outOfRangeInsertsFailUnchanged() {
        QFETCH(int, op);
        QFETCH(int, current);
        QFETCH(int, index);
        QFETCH(QString, warning);
        makeQueue("ABC", current);
        // Has to exist before the call, since the warning is written during it, ahead of the
        // exception.
        StdoutCapture out;
        if (op == 1) QVERIFY_THROWS_EXCEPTION(std::out_of_range, queue->addAllNext(tracks("X")));
        else QVERIFY_THROWS_EXCEPTION(std::out_of_range, queue->insertAll(index, tracks("X")));
        QCOMPARE(idsOf(queue->items), QStringLiteral("ABC"));
        QCOMPARE(queue->currentIdx, current);
        QCOMPARE(queue->version, 0);
        if (!warning.isEmpty()) QVERIFY2(QString::fromUtf8(out.take()).contains(warning), qPrintable(warning));
    }

    // insertAll takes its place from its argument, so a bad current index is only warned of: X
    // still goes in at 1.
    void insertAllWarnsOfABadIndexAndStillInserts() {
        makeQueue("ABC", 7);
        StdoutCapture out;
        queue->insertAll(1, tracks("X"));
        QCOMPARE(idsOf(queue->items), QStringLiteral("AXBC"));
        QVERIFY(QString::fromUtf8(out.take()).contains(QStringLiteral("insertAll: queue._currentIdx=\"7 is out of bounds")));
    }

    // setAt writes the new values into the object already in the list instead of swapping the
    // pointer, so everyone holding that track sees the new id and URL.
    void setAtUpdatesTheSharedObject() {
        makeQueue("ABC", 0);
        const MusicItemPtr held = queue->items[1];
        MusicItem replacement(MusicItem::Fields{.id = QStringLiteral("Z"), .url = QStringLiteral("http://h/z.mp3")});
        queue->setAt(1, replacement);
        QVERIFY(queue->items[1] == held);
        QCOMPARE(held->id, QStringLiteral("Z"));
        QCOMPARE(held->url(), QStringLiteral("http://h/z.mp3"));
        QCOMPARE(queue->version, 1);
    }

    void removeRangeKeepsIndexAndVersion() {
        makeQueue("ABCDE", 4);
        // The range is half-open: 1 to 3 removes B and C and leaves D.
        queue->removeRange(1, 3);
        QCOMPARE(idsOf(queue->items), QStringLiteral("ADE"));
        // The index stays at 4 although three tracks remain, and neither version nor callback
        // tells of the removal, so the caller has to see to the index itself.
        QCOMPARE(queue->currentIdx, 4);
        QCOMPARE(queue->version, 0);
        QVERIFY(indexChanges.isEmpty());
    }

    void removeSourceItemsKeepsTheCurrentTrack() {
        makeQueue("", -1);
        // The tracks of the two sources alternate, so removal has to skip between entries, on both
        // sides of the current track d.
        queue->items = {track("a", "p"), track("b", "FsSource"), track("c", "p"), track("d", "FsSource"), track("e", "p")};
        queue->currentIdx = 3;
        queue->removeSourceItems(QStringLiteral("p"));
        QCOMPARE(idsOf(queue->items), QStringLiteral("bd"));
        // Two tracks before d are gone, so its index falls from 3 to 1. The version rises once for
        // the whole call, not once per track.
        QCOMPARE(queue->getCurrentMusicItem()->id, QStringLiteral("d"));
        QCOMPARE(queue->version, 1);
        queue->removeSourceItems(QStringLiteral("FsSource"));
        QVERIFY(queue->isEmpty());
        QCOMPARE(queue->currentIdx, -1);
        QCOMPARE(queue->version, 2);
    }

    void findMusicItem() {
        makeQueue("ABA", 0);
        // Both A tracks match; the first in the list is returned. An unknown id gives a null
        // pointer, not an exception.
        QVERIFY(queue->findMusicItem(QStringLiteral("A")) == queue->items[0]);
        QCOMPARE(queue->findMusicItem(QStringLiteral("Q")), nullptr);
    }

    void shuffleReportsZeroFirstThenShuffles() {
        makeQueue("ABCDEFGH", 5);
        QString seenAtCallback;
        // Replaces the callback of makeQueue to note the order at the moment of the report as
        // well. It refers to a local variable, so it must not run after this test; the next
        // makeQueue discards it with the queue.
        queue->onIndexChange = [this, &seenAtCallback](int i) {
            indexChanges << i;
            seenAtCallback = idsOf(queue->items);
        };
        queue->shuffle();
        // The index goes to 0 and does not follow the track that was current at 5. A listener that
        // reads the list in the callback still sees the old order.
        QCOMPARE(indexChanges, QList<int>{0});
        QCOMPARE(seenAtCallback, QStringLiteral("ABCDEFGH"));
        QString sorted = idsOf(queue->items);
        // Sorting the ids shows that the shuffle lost and doubled no track, whatever order it
        // chose.
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(sorted, QStringLiteral("ABCDEFGH"));
        QCOMPARE(queue->currentIdx, 0);
        QCOMPARE(queue->version, 1);
    }

    // Every order of four tracks about equally often: Pearson's chi-square over the 24 orders of
    // 24'000 shuffles of the same list (1000 expected each), against 70.55, the 1 - 1e-6 quantile
    // of chi-square with 23 degrees of freedom: a uniform shuffle fails it with probability 1e-6,
    // and the seed makes the run repeatable. Swapping each entry with any entry of the whole list
    // (256 equally likely swap sequences over 24 orders, 8 to 15 each) scores about 740. Each run
    // starts from the same order: shuffling the last result again would even out any bias.
    void shuffleIsUniform() {
        constexpr size_t orders = 24;
        constexpr int shuffles = 24'000;
        constexpr double bound = 70.55;
        // Created once, outside the loop, so that its random engine runs on from shuffle to
        // shuffle. A new queue with the same seed in each round would give the same order every
        // time.
        PlaybackQueue q(PlaybackQueue::RandomEngine(12345));
        const MusicItemList start = tracks("ABCD");
        std::map<QString, int> counts;
        for (int i = 0; i < shuffles; ++i) {
            q.items = start;
            q.shuffle();
            ++counts[idsOf(q.items)];
        }
        // Has to come before the sum: an order that never occurred has no entry in the map, and
        // the loop below would leave out the 1000 it should add.
        QCOMPARE(counts.size(), orders);
        const double expected = double(shuffles) / orders;
        double chiSquare = 0;
        // An order seen 1030 times adds 30 * 30 / 1000 = 0.9.
        for (const auto& [order, n] : counts) chiSquare += (n - expected) * (n - expected) / expected;
        QVERIFY2(chiSquare < bound, qPrintable(QStringLiteral("chi-square ") + QString::number(chiSquare)));
    }

    void playlistOperations() {
        Playlist playlist{QStringLiteral("mix"), {}};
        const auto list = tracks("ABCD");
        playlist.addItemList(ItemList(list.begin(), list.end()));
        QCOMPARE(playlist[2]->id, QStringLiteral("C"));
        // Gives BCAD. PlaybackQueue::moveElement would need 3 as its target for the same result,
        // since it counts the place before the track is taken out.
        playlist.moveItem(0, 2);  // already the final index
        QCOMPARE(playlist[2]->id, QStringLiteral("A"));
        playlist.deleteItem(0);
        QString ids;
        for (const auto& item : playlist.itemlist) ids += item->id;
        QCOMPARE(ids, QStringLiteral("CAD"));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, playlist.deleteItem(3));
        // The target is a final index, so in a list of three it ends at 2; the size itself, which
        // moveElement accepts, is refused here.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, playlist.moveItem(0, 3));
        QCOMPARE(playlist.itemlist.size(), 3);
    }
};

// Needs no display, as it sets up a core application only. The .moc include below it is required
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestPlaybackQueue)
#include "tst_playback_queue.moc"
