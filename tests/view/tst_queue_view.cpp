#include "logic/async.h"
#include "logic/playback/Playback.h"
#include "logic/slowdown.h"
#include "states/AppState.h"
#include "states/PlaybackState.h"
#include "states/SelectionState.h"
#include "view/LyricsPanel.h"
#include "view/QueueModel.h"
#include "view/queue_screens_helpers.h"
#include "view/window_helpers.h"

#include <QQmlProperty>
#include <QScopeGuard>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
constexpr int waitMs = 5000 * sanitizerSlowdown;

const QByteArray queueQml = R"(
import QtQuick
import Corvane
import "qrc:/Corvane/view/qml/queue"
Rectangle {
    width: 400; height: 340; color: AppearanceState.bgColor
    Queue { objectName: "queueView"; anchors.fill: parent }
}
)";

QStringList toneNames(int n) {
    QStringList names;
    for (int i = 0; i < n; ++i) names.append(u"t%1.mp3"_s.arg(i, 2, 10, QChar(u'0')));
    return names;
}

struct QueueRig {
    WindowRig rig;
    MusicItemList tracks;

    explicit QueueRig(int n) : rig(WindowRig::Options{toneNames(n), {}}) {
        for (const QString& name : toneNames(n)) tracks.append(fileTrack(rig.musicDir + u'/' + name));
    }
    Playback& playback() { return rig.app().playbackState()->playback(); }
    QueueModel& model() { return *rig.app().queueModel(); }
    AppState& appState() { return *rig.app().appState(); }
    // A new queue as a track tap loads it, with `current` current.
    void load(int current) {
        playback().load(tracks);
        playback().setCurrIdx(current);
        appState().invalidateQueueScrollOffset();
        rig.app().playbackState()->update();
    }
    QQuickItem* list() { return rig.item(u"queueList"_s); }
    double contentY() { return list()->property("contentY").toDouble(); }
    QList<MusicItemPtr> queueItems() { return playback().queue().items; }
};
// A mouse wheel's notches (no phase), or a touchpad's scroll from its begin to its end, at `at`.
void wheel(QQuickWindow* window, QPointF at, bool touchpad, int steps) {
    static const QPointingDevice pad(u"test touchpad"_s, 4242, QInputDevice::DeviceType::TouchPad,
                                     QPointingDevice::PointerType::Finger,
                                     QInputDevice::Capability::Position | QInputDevice::Capability::Scroll |
                                         QInputDevice::Capability::PixelScroll,
                                     2, 0);
    auto send = [&](QPoint pixels, QPoint angle, Qt::ScrollPhase phase) {
        QWheelEvent event(at, window->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier, phase, false,
                          Qt::MouseEventNotSynthesized, touchpad ? &pad : QPointingDevice::primaryPointingDevice());
        // Flickable measures the wheel's speed by the events' time stamps.
        static quint64 stamp = 1000;
        stamp += 30;
        event.setTimestamp(stamp);
        QCoreApplication::sendEvent(window, &event);
    };
    if (!touchpad) {
        for (int i = 0; i < steps; ++i) send({}, {0, -120}, Qt::NoScrollPhase);
        return;
    }
    send({}, {}, Qt::ScrollBegin);
    for (int i = 0; i < steps; ++i) send({0, -40}, {0, -40 * 8}, Qt::ScrollUpdate);
    send({}, {}, Qt::ScrollEnd);
}
// A press on `from`, a move in steps to `by` further, and the release: a real mouse drag.
// The lyrics panel over the current track "Morning Light" of the lyrics plugin's fixture.
bool showLyrics(WindowRig& rig) {
    if (!rig.start()) return false;
    App& app = rig.app();
    if (!QTest::qWaitFor([&] { return app.appState()->hasLyricsPlugin(); }, 10000)) return false;
    Playback& playback = app.playbackState()->playback();
    playback.load({fileTrack(rig.musicDir + u"/Morning Light.mp3"_s)});
    playback.setCurrIdx(0);
    app.appState()->isLyricsShown = true;
    app.playbackState()->update();
    rig.scope = rig.create(R"(
import QtQuick
import "qrc:/Corvane/view/qml/queue"
QueueOrLyrics { width: 400; height: 200 }
)");
    return rig.scope && QTest::qWaitFor([&] { return rig.item(u"lrcLines"_s) != nullptr; }, waitMs);
}

// The tile of the queue's row `index`, once its delegate exists.
QQuickItem* tileOf(WindowRig& rig, int index) {
    for (QQuickItem* tile : rig.items(u"queueTile"_s))
        if (tile->parentItem() && tile->parentItem()->property("index").toInt() == index) return tile;
    return nullptr;
}

void drag(QQuickWindow* window, QPoint from, QPoint by) {
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    constexpr int steps = 12;
    for (int i = 1; i <= steps; ++i) QTest::mouseMove(window, from + by * i / steps, 16);
    QTest::mouseRelease(window, Qt::LeftButton, {}, from + by, 16);
}
} // namespace

class TestQueueView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    void init() {
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }

    // A new queue opens with the current entry at the top, and keeps it there as tracks advance
    // until the user scrolls.
    void opensAtTheCurrentEntry() {
        QueueRig q(20);
        QVERIFY(q.rig.start());
        q.load(7);
        QVERIFY(q.rig.scope = q.rig.create(queueQml));
        QTRY_COMPARE_WITH_TIMEOUT(q.model().rowCount(), 20, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(q.contentY(), 7 * 68.0, waitMs);
        q.playback().setCurrIdx(9);
        QTRY_COMPARE_WITH_TIMEOUT(q.contentY(), 9 * 68.0, waitMs);
        // Near the end the offset stops at the list's extent.
        q.playback().setCurrIdx(19);
        QTRY_COMPARE_WITH_TIMEOUT(q.contentY(), 20 * 68.0 - 340, waitMs);
        QCOMPARE(q.appState().queueScrollOffset(), -1.0);
    }

    // After a scroll the offset is kept; 60 s later the list returns to the current entry.
    void returnsToTheCurrentEntryAfterAScroll() {
        QueueRig q(20);
        QVERIFY(q.rig.start());
        q.load(2);
        QVERIFY(q.rig.scope = q.rig.create(queueQml));
        QTRY_COMPARE_WITH_TIMEOUT(q.contentY(), 2 * 68.0, waitMs);
        QCOMPARE(q.model().returnDelay(), 60s);
        q.list()->setProperty("contentY", 500.0);
        QVERIFY(QMetaObject::invokeMethod(q.list(), "movementEnded"));
        QCOMPARE(q.appState().queueScrollOffset(), 500.0);
        QVERIFY(q.model().isReturnPending());
        // The track changed during the wait: the return goes to the entry current when it fires.
        q.playback().setCurrIdx(4);
        QCOMPARE(q.contentY(), 500.0);
        q.model().setReturnDelay(1ms);
        QVERIFY(QMetaObject::invokeMethod(q.list(), "movementEnded"));
        QTRY_COMPARE_WITH_TIMEOUT(q.contentY(), 4 * 68.0, waitMs);
        QCOMPARE(q.appState().queueScrollOffset(), 4 * 68.0);
    }

    // A wheel or touchpad scroll is the user's scroll: its end keeps the offset and starts the
    // return to the current entry.
    void wheelScrollCountsAsTheUsers_data() {
        QTest::addColumn<bool>("touchpad");
        QTest::addColumn<int>("current");
        QTest::newRow("mouse wheel") << false << 2;
        QTest::newRow("touchpad") << true << 2;
        QTest::newRow("mouse wheel from the top") << false << 0;
        QTest::newRow("touchpad from the top") << true << 0;
    }
    void wheelScrollCountsAsTheUsers() {
        QFETCH(bool, touchpad);
        QFETCH(int, current);
        QueueRig q(30);
        QVERIFY(q.rig.start());
        q.load(current);
        QVERIFY(q.rig.scope = q.rig.create(queueQml));
        QTRY_COMPARE_WITH_TIMEOUT(q.contentY(), current * 68.0, waitMs);
        // The opening has been laid out (at the top it changes nothing to wait for).
        QTRY_COMPARE_WITH_TIMEOUT(q.rig.items(u"queueRow"_s).size() > 4, true, waitMs);
        q.rig.grab();
        QVERIFY(!q.model().isReturnPending());
        wheel(q.rig.window(), q.list()->mapToScene({200, 170}), touchpad, 3);
        QTRY_VERIFY_WITH_TIMEOUT(q.contentY() > current * 68.0, waitMs);
        // A touchpad moves the list by its fingers' travel, without a flick after it.
        if (touchpad) QCOMPARE(q.contentY(), current * 68.0 + 3 * 40);
        QTRY_VERIFY_WITH_TIMEOUT(q.model().isReturnPending(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(q.appState().queueScrollOffset(), q.contentY(), waitMs);
        const double scrolled = q.contentY();
        // The next track keeps the user's place.
        q.playback().setCurrIdx(3);
        q.rig.app().playbackState()->update();
        QCOMPARE(q.contentY(), scrolled);
        q.model().setReturnDelay(1ms);
        wheel(q.rig.window(), q.list()->mapToScene({200, 170}), touchpad, 1);
        QTRY_COMPARE_WITH_TIMEOUT(q.contentY(), 3 * 68.0, waitMs);
    }

    // The return outlives the views: with none left it only moves the remembered offset.
    void returnWithoutAView() {
        QueueRig q(5);
        QVERIFY(q.rig.start());
        q.load(3);
        q.model().setReturnDelay(1ms);
        q.model().scrollEnded(10, 300);
        QTRY_COMPARE_WITH_TIMEOUT(q.appState().queueScrollOffset(), 3 * 68.0, waitMs);
    }

    void dropMovesTheEntry_data() {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("landsAt");
        QTest::addColumn<int>("newCurrent");
        QTest::newRow("2 down to 5, current") << 2 << 2 << 5 << 4 << 4;
        QTest::newRow("5 up to 1, 3 current") << 3 << 5 << 1 << 1 << 4;
        QTest::newRow("outside the queue") << 1 << 2 << 99 << 2 << 1;
    }
    // Rows move, they are never reset; the current index follows its track.
    void dropMovesTheEntry() {
        QFETCH(int, current);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, landsAt);
        QFETCH(int, newCurrent);
        QueueRig q(8);
        QVERIFY(q.rig.start());
        q.load(current);
        QVERIFY(q.rig.scope = q.rig.create(queueQml));
        QTRY_COMPARE_WITH_TIMEOUT(q.model().rowCount(), 8, waitMs);
        const MusicItemPtr moved = q.tracks[from];
        const MusicItemPtr currentTrack = q.tracks[current];
        QSignalSpy resets(&q.model(), &QAbstractItemModel::modelReset);
        QSignalSpy moves(&q.model(), &QAbstractItemModel::rowsMoved);
        QVERIFY(QMetaObject::invokeMethod(&q.model(), "move", Q_ARG(int, from), Q_ARG(int, to)));
        QCOMPARE(q.queueItems()[landsAt], moved);
        QCOMPARE(q.playback().queue().currentIdx, newCurrent);
        QCOMPARE(q.queueItems()[newCurrent], currentTrack);
        QCOMPARE(q.model().currentIndex(), newCurrent);
        QCOMPARE(moves.size(), from == landsAt ? 0 : 1);
        QCOMPARE(resets.size(), 0);
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(q.model().data(q.model().index(i), QueueModel::TitleRole).toString(), q.queueItems()[i]->title());
            QCOMPARE(q.model().data(q.model().index(i), QueueModel::IsCurrentRole).toBool(), i == newCurrent);
        }
    }

    // A real drag on the handle of row 1 down past two rows drops it there.
    void dragOnTheHandle() {
        QueueRig q(6);
        QVERIFY(q.rig.start());
        q.load(0);
        QVERIFY(q.rig.scope = q.rig.create(queueQml));
        QTRY_COMPARE_WITH_TIMEOUT(q.rig.items(u"queueDragHandle"_s).size(), 6, waitMs);
        QQuickItem* handle = q.rig.items(u"queueDragHandle"_s)[1];
        QTRY_VERIFY_WITH_TIMEOUT(handle->isVisible(), waitMs);
        const MusicItemPtr moved = q.tracks[1];
        QPoint p = WindowRig::centreOf(handle);
        QTest::mousePress(q.rig.window(), Qt::LeftButton, {}, p);
        for (int i = 0; i < 15; ++i) {
            p.ry() += 10;
            QTest::mouseMove(q.rig.window(), p);
        }
        QTest::mouseRelease(q.rig.window(), Qt::LeftButton, {}, p);
        QTRY_COMPARE_WITH_TIMEOUT(q.queueItems()[3], moved, waitMs);
        QCOMPARE(q.playback().queue().currentIdx, 0);
    }

    // Swiping away the current entry plays the one that slid into its place.
    void removingTheCurrentEntryPlaysTheNext() {
        QueueRig q(4);
        QVERIFY(q.rig.start());
        q.load(1);
        waitForTask(q.playback().playByIdx_n(1));
        QSignalSpy removed(&q.model(), &QueueModel::removed);
        QSignalSpy resets(&q.model(), &QAbstractItemModel::modelReset);
        q.model().remove(1);
        QTRY_COMPARE_WITH_TIMEOUT(removed.size(), 1, waitMs);
        QCOMPARE(removed[0][1].toBool(), true);
        QCOMPARE(q.model().rowCount(), 3);
        QCOMPARE(q.playback().queue().currentIdx, 1);
        QCOMPARE(q.playback().getCurrentMusicItem(), q.tracks[2]);
        QCOMPARE(resets.size(), 0);
    }

    // A mouse drag across a row swipes it away in either direction and removes that entry; in
    // selection mode the same drag removes nothing.
    void swipeByMouseRemovesTheEntry_data() {
        QTest::addColumn<int>("direction");
        QTest::addColumn<bool>("selecting");
        QTest::addColumn<int>("distance");
        QTest::newRow("to the right") << 1 << false << 320;
        QTest::newRow("to the left") << -1 << false << 320;
        QTest::newRow("less than half the row") << 1 << false << 150;
        QTest::newRow("selection mode") << 1 << true << 320;
    }
    void swipeByMouseRemovesTheEntry() {
        QFETCH(int, direction);
        QFETCH(bool, selecting);
        QFETCH(int, distance);
        QueueRig q(4);
        QVERIFY(q.rig.start());
        q.load(0);
        QVERIFY(q.rig.scope = q.rig.create(queueQml));
        QTRY_COMPARE_WITH_TIMEOUT(q.rig.items(u"queueRow"_s).size(), 4, waitMs);
        if (selecting) q.model().toggleSelected(0);
        q.rig.grab();
        QQuickItem* row = nullptr;
        for (QQuickItem* r : q.rig.items(u"queueRow"_s))
            if (r->property("index").toInt() == 2) row = r;
        QVERIFY(row);
        QSignalSpy removed(&q.model(), &QueueModel::removed);
        // From near one side to near the other, inside the window.
        const QPoint start(direction > 0 ? 40 : 360, WindowRig::centreOf(row).y());
        drag(q.rig.window(), start, QPoint(direction * distance, 0));
        if (selecting || distance < 200) {
            // The row slides back to its place.
            QTRY_COMPARE_WITH_TIMEOUT(row->mapToScene({0, 0}).x(), 0.0, waitMs);
            q.rig.grab();
            QCOMPARE(removed.size(), 0);
            QCOMPARE(q.queueItems().size(), 4);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(removed.size(), 1, waitMs);
        QCOMPARE(removed[0][0].toInt(), 2);
        QCOMPARE(removed[0][1].toBool(), true);
        QCOMPARE(q.queueItems(), (QList<MusicItemPtr>{q.tracks[0], q.tracks[1], q.tracks[3]}));
        QTRY_COMPARE_WITH_TIMEOUT(q.model().rowCount(), 3, waitMs);
        QCOMPARE(q.playback().queue().currentIdx, 0);
    }

    // A removal playback refuses keeps the row and says so; the row's swipe is put back.
    void refusedRemovalKeepsTheRow() {
        QueueRig q(3);
        QVERIFY(q.rig.start());
        q.load(0);
        QVERIFY(q.rig.scope = q.rig.create(queueQml));
        QTRY_COMPARE_WITH_TIMEOUT(q.rig.items(u"queueRow"_s).size(), 3, waitMs);
        QSignalSpy removed(&q.model(), &QueueModel::removed);
        q.model().remove(7);
        QTRY_COMPARE_WITH_TIMEOUT(removed.size(), 1, waitMs);
        QCOMPARE(removed[0][1].toBool(), false);
        QCOMPARE(q.model().rowCount(), 3);
    }

    // The queue sheet's view collapses that sheet once a removal empties the queue, and only then.
    void emptiedQueueCollapsesTheSheet() {
        QueueRig q(1);
        // Wide: the narrow window's own now-playing queue would collapse the sheet too.
        QVERIFY(q.rig.start({1600, 1000}));
        q.load(0);
        int collapsed = 0;
        q.appState().collapseQueueSheet = [&collapsed] { ++collapsed; };
        QVERIFY(q.rig.scope = q.rig.create(QByteArray(queueQml).replace("anchors.fill: parent }", "anchors.fill: parent; isPopOnEmpty: true }")));
        QTRY_COMPARE_WITH_TIMEOUT(q.rig.items(u"queueRow"_s).size(), 1, waitMs);
        QSignalSpy removed(&q.model(), &QueueModel::removed);
        q.model().remove(5);
        QTRY_COMPARE_WITH_TIMEOUT(removed.size(), 1, waitMs);
        QCOMPARE(collapsed, 0);
        q.model().remove(0);
        QTRY_COMPARE_WITH_TIMEOUT(removed.size(), 2, waitMs);
        QCOMPARE(q.model().rowCount(), 0);
        QCOMPARE(collapsed, 1);
        q.appState().collapseQueueSheet = nullptr;
    }

    // In selection mode a tap selects instead of playing and rows cannot be swiped.
    void selectionModeBlocksSwipesAndTaps() {
        QueueRig q(4);
        QVERIFY(q.rig.start());
        q.load(0);
        QVERIFY(q.rig.scope = q.rig.create(queueQml));
        QTRY_COMPARE_WITH_TIMEOUT(q.rig.items(u"queueRow"_s).size(), 4, waitMs);
        q.model().toggleSelected(2);
        SelectionState& selection = *q.rig.app().selectionState();
        QCOMPARE(selection.count(), 1);
        for (QQuickItem* row : q.rig.items(u"queueRow"_s)) {
            QObject* swipe = row->property("swipe").value<QObject*>();
            QTRY_COMPARE_WITH_TIMEOUT(swipe->property("enabled").toBool(), false, waitMs);
        }
        QTRY_COMPARE_WITH_TIMEOUT(q.model().data(q.model().index(2), QueueModel::IsSelectedRole).toBool(), true, waitMs);
        q.rig.click(q.rig.items(u"queueTile"_s)[3]);
        QTRY_COMPARE_WITH_TIMEOUT(selection.count(), 2, waitMs);
        QCOMPARE(q.playback().queue().currentIdx, 0);
    }

    // Outside selection mode a tap on a row plays that entry.
    void tapPlaysTheEntry() {
        QueueRig q(4);
        QVERIFY(q.rig.start());
        q.load(0);
        QVERIFY(q.rig.scope = q.rig.create(queueQml));
        QTRY_COMPARE_WITH_TIMEOUT(q.rig.items(u"queueTile"_s).size(), 4, waitMs);
        q.rig.grab();
        QQuickItem* tile = tileOf(q.rig, 2);
        QVERIFY(tile);
        q.rig.click(tile);
        QTRY_COMPARE_WITH_TIMEOUT(q.playback().queue().currentIdx, 2, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!q.playback().isProcessing(), waitMs);
        QCOMPARE(q.playback().getCurrentMusicItem(), q.tracks[2]);
        QCOMPARE(q.rig.app().selectionState()->count(), 0);
    }

    // A long press on a row toggles it in the queue's selection, in selection mode and out of it,
    // and plays nothing.
    void longPressTogglesTheRow_data() {
        QTest::addColumn<bool>("selecting");
        QTest::newRow("first selection") << false;
        QTest::newRow("in selection mode") << true;
    }
    void longPressTogglesTheRow() {
        QFETCH(bool, selecting);
        QueueRig q(4);
        QVERIFY(q.rig.start());
        q.load(0);
        QVERIFY(q.rig.scope = q.rig.create(queueQml));
        QTRY_COMPARE_WITH_TIMEOUT(q.rig.items(u"queueTile"_s).size(), 4, waitMs);
        SelectionState& selection = *q.rig.app().selectionState();
        if (selecting) q.model().toggleSelected(0);
        q.rig.grab();
        QQuickItem* tile = tileOf(q.rig, 2);
        QVERIFY(tile);
        const auto isSelected = [&q] { return q.model().data(q.model().index(2), QueueModel::IsSelectedRole).toBool(); };
        for (const bool selects : {true, false}) {
            const QPoint at = WindowRig::centreOf(tile) - QPoint(tile->width() / 4, 0);
            QTest::mousePress(q.rig.window(), Qt::LeftButton, {}, at);
            QTRY_COMPARE_WITH_TIMEOUT(isSelected(), selects, waitMs);
            QTest::mouseRelease(q.rig.window(), Qt::LeftButton, {}, at);
            QCOMPARE(selection.count(), (selecting ? 1 : 0) + (selects ? 1 : 0));
        }
        QCOMPARE(q.playback().queue().currentIdx, 0);
        QVERIFY(!q.playback().isProcessing());
    }

    // A play-next insertion shifts the rows: selected pairs whose index now holds another track go.
    void queueEditDropsStaleSelection() {
        QueueRig q(5);
        QVERIFY(q.rig.start());
        q.load(0);
        q.model().toggleSelected(0);
        q.model().toggleSelected(3);
        SelectionState& selection = *q.rig.app().selectionState();
        QCOMPARE(selection.count(), 2);
        q.playback().addAllNext_n({q.tracks[4]});
        QTRY_COMPARE_WITH_TIMEOUT(selection.count(), 1, waitMs);
        QCOMPARE(selection.queueSet().items()[0].index, 0);
        QCOMPARE(q.model().rowCount(), 6);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(q.model().data(q.model().index(i), QueueModel::IsSelectedRole).toBool(), i == 0);
    }

    // With a lyrics plugin and lyrics chosen the panel shows the synced lines; the current line
    // scrolls to third from the top as the position moves; choosing the queue shows it again.
    void syncedLyricsFollowThePosition() {
        WindowRig rig(queuescreens::options(u"lyrics"_s));
        QVERIFY(showLyrics(rig));
        App& app = rig.app();
        Playback& playback = app.playbackState()->playback();
        QTRY_VERIFY_WITH_TIMEOUT(app.lyricsLoader()->hasLyrics(), 10000);
        QQuickItem* list = rig.item(u"lrcLines"_s);
        auto* lines = qobject_cast<LrcLines*>(list->property("model").value<QObject*>());
        QVERIFY(lines);
        QTRY_COMPARE_WITH_TIMEOUT(lines->rowCount(), 9, waitMs);
        playback.setPosition(22'000);
        QCOMPARE(lines->currLineIdx(), 6);
        const double target = lines->scrollTargetOf(6);
        QVERIFY(target > 0);
        QTRY_COMPARE_WITH_TIMEOUT(list->property("contentY").toDouble(), target, waitMs);
        // Before the first line nothing is lit and the list stays.
        playback.setPosition(500);
        QCOMPARE(lines->currLineIdx(), -1);
        QCOMPARE(list->property("contentY").toDouble(), target);
        app.appState()->isLyricsShown = false;
        app.appState()->update();
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"queue"_s), waitMs);
        QVERIFY(!rig.item(u"lrcLines"_s));
    }

    // A wheel or touchpad scroll over the lyrics holds the following: the lines stay where the user
    // put them as the position moves on, until the hold ends.
    void wheelOverTheLyricsHoldsTheFollowing_data() {
        QTest::addColumn<bool>("touchpad");
        QTest::newRow("mouse wheel") << false;
        QTest::newRow("touchpad") << true;
    }
    void wheelOverTheLyricsHoldsTheFollowing() {
        QFETCH(bool, touchpad);
        WindowRig rig(queuescreens::options(u"lyrics"_s));
        QVERIFY(showLyrics(rig));
        App& app = rig.app();
        Playback& playback = app.playbackState()->playback();
        QQuickItem* list = rig.item(u"lrcLines"_s);
        auto* lines = qobject_cast<LrcLines*>(list->property("model").value<QObject*>());
        QTRY_COMPARE_WITH_TIMEOUT(lines->rowCount(), 9, waitMs);
        QQuickItem* lrc = rig.item(u"lrc"_s);
        QObject* hold = lrc->findChild<QObject*>(u"lrcHold"_s);
        QVERIFY(hold);
        QCOMPARE(hold->property("interval").toInt(), 3000);
        // Held until the test ends the hold: 3 s can pass before the checks on a busy machine.
        hold->setProperty("interval", 3'600'000);
        rig.grab();
        const double start = list->property("contentY").toDouble();
        wheel(rig.window(), list->mapToScene({100, 100}), touchpad, 4);
        QTRY_VERIFY_WITH_TIMEOUT(list->property("contentY").toDouble() > start, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!list->property("moving").toBool(), waitMs);
        QVERIFY(!lrc->property("isAutoScroll").toBool());
        QVERIFY(hold->property("running").toBool());
        const double userPlace = list->property("contentY").toDouble();
        playback.setPosition(22'000);
        QCOMPARE(lines->currLineIdx(), 6);
        rig.grab();
        QCOMPARE(list->property("contentY").toDouble(), userPlace);
        // The hold ends: the next line is followed again.
        hold->setProperty("interval", 1);
        QVERIFY(QMetaObject::invokeMethod(hold, "restart"));
        QTRY_VERIFY_WITH_TIMEOUT(lrc->property("isAutoScroll").toBool(), waitMs);
        playback.setPosition(0);
        playback.setPosition(22'000);
        QTRY_COMPARE_WITH_TIMEOUT(list->property("contentY").toDouble(), lines->scrollTargetOf(6), waitMs);
    }

    // Other lyrics go back to the start in 400 ms, from where the user had scrolled; the same
    // lyrics measured again at another width stay where they are.
    void lyricsGoBackToTheStart_data() {
        QTest::addColumn<bool>("otherLyrics");
        QTest::newRow("other lyrics") << true;
        QTest::newRow("another width") << false;
    }
    void lyricsGoBackToTheStart() {
        QFETCH(bool, otherLyrics);
        const auto restore = qScopeGuard([view = Logger::isLogView()] { Logger::isLogView() = view; });
        Logger::isLogView() = true;
        WindowRig rig(queuescreens::options(u"lyrics"_s));
        QVERIFY(showLyrics(rig));
        QQuickItem* list = rig.item(u"lrcLines"_s);
        auto* lines = qobject_cast<LrcLines*>(list->property("model").value<QObject*>());
        QTRY_COMPARE_WITH_TIMEOUT(lines->rowCount(), 9, waitMs);
        QObject* toLine = rig.item(u"lrc"_s)->findChild<QObject*>(u"lrcToLine"_s);
        QVERIFY(toLine);
        // Other lyrics, as a second loader holds them.
        QString text;
        for (int i = 0; i < 12; ++i) text += u"[00:%1.00]Another line %2\n"_s.arg(10 + i).arg(i);
        LyricsLoader other([text](MusicItemPtr) -> QCoro::Task<std::optional<LyricsObj>> { co_return LyricsObj{text, true, {}}; },
                           {});
        other.setTrack(fileTrack(rig.musicDir + u"/Glasshouse.mp3"_s));
        other.attach();
        QTRY_VERIFY_WITH_TIMEOUT(other.hasLyrics(), waitMs);
        rig.grab();
        list->setProperty("contentY", 150.0);
        rig.grab();
        const int currentLine = lines->currLineIdx();

        StdoutCapture out;
        if (otherLyrics) lines->setLoader(&other);
        else rig.scope->setWidth(380);
        QCOMPARE(list->property("contentY").toDouble(), 150.0);
        if (!otherLyrics) {
            rig.grab();
            QCOMPARE(list->property("contentY").toDouble(), 150.0);
            QCOMPARE(lines->currLineIdx(), currentLine);
            QVERIFY(!out.take().contains("lyrics to zero"));
            return;
        }
        QCOMPARE(lines->rowCount(), 12);
        QVERIFY(toLine->property("running").toBool());
        QCOMPARE(toLine->property("duration").toInt(), 400);
        QCOMPARE(toLine->property("easing").value<QEasingCurve>().type(), QEasingCurve::OutCubic);
        QCOMPARE(toLine->property("to").toDouble(), list->property("originY").toDouble());
        QTRY_COMPARE_WITH_TIMEOUT(list->property("contentY").toDouble(), list->property("originY").toDouble(), waitMs);
        QVERIFY(out.take().contains("lyrics to zero"));
        lines->setLoader(rig.app().lyricsLoader());
    }

    // An empty queue shows its text; the autoplay tile needs more than the "Off" entry.
    void emptyQueueAndAutoplayTile() {
        QueueRig q(2);
        QVERIFY(q.rig.start());
        QVERIFY(q.rig.scope = q.rig.create(queueQml));
        QQuickItem* empty = q.rig.item(u"queueEmpty"_s);
        QVERIFY(empty);
        QTRY_VERIFY_WITH_TIMEOUT(empty->isVisible(), waitMs);
        q.load(0);
        QTRY_VERIFY_WITH_TIMEOUT(!empty->isVisible(), waitMs);
        QCOMPARE(q.appState().autoplayEntries().size(), 1);
        QQuickItem* tile = q.rig.item(u"autoplayTile"_s);
        QVERIFY(tile);
        QVERIFY(!tile->isVisible());
        q.appState().autoplaySources().add_n(u"plug"_s, u"Radio"_s);
        QTRY_VERIFY_WITH_TIMEOUT(tile->isVisible(), waitMs);
    }
};

QTEST_MAIN(TestQueueView)
#include "tst_queue_view.moc"
