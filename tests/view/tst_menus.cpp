#include "fs/fs_source_helpers.h"
#include "logic/Completion.h"
#include "logic/async.h"
#include "logic/fs/FsSource.h"
#include "logic/lang/Lang.h"
#include "logic/playback/Playback.h"
#include "logic/slowdown.h"
#include "logic/tapHandlers.h"
#include "states/AppState.h"
#include "states/AppearanceState.h"
#include "states/DownloadsState.h"
#include "states/FocusManagerState.h"
#include "states/SelectionState.h"
#include "states/PlaybackState.h"
#include "states/focus_states/ActionsStatePattern.h"
#include "view/WindowHost.h"
#include "view/models/ContentsState.h"
#include "view/window_helpers.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
constexpr int waitMs = 5000 * sanitizerSlowdown;

QRectF sceneRectOf(const QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// A confirm dialog that only a tap outside ends: it stands over the menu that opened it.
const QByteArray confirmQml = R"(
import QtQuick
Rectangle { property int routeId; property string heading; property string content; property string confirmLabel
    property string cancelLabel; objectName: "testConfirm"; width: 200; height: 100; color: "navy" }
)";

QList<ItemAction> namedActions(int n, std::function<QCoro::Task<>(const DialogFuncs&)> onTap = {}) {
    QList<ItemAction> actions;
    for (int i = 0; i < n; ++i) actions.append({u"Action "_s + QString::number(i + 1), onTap, IconName::plus});
    return actions;
}

QList<QQuickItem*> rowsOf(WindowRig& rig) {
    QList<QQuickItem*> rows;
    for (QQuickItem* row : rig.items(u"actionButton"_s))
        if (row->isVisible() && row->width() > 0) rows << row;
    return rows;
}

// The list is laid out once the rows have their size.
bool rowsShown(WindowRig& rig, int count) {
    QElapsedTimer timer;
    timer.start();
    while (rowsOf(rig).size() != count && timer.elapsed() < waitMs) QTest::qWait(10);
    return rowsOf(rig).size() == count;
}

QQuickItem* rowWithText(WindowRig& rig, const QString& text) {
    for (QQuickItem* row : rowsOf(rig))
        if (row->property("text").toString() == text && row->isVisible()) return row;
    return nullptr;
}

QCoro::Task<> waitFor(std::shared_ptr<Completion> gate) {
    auto waiting = Completion::wait(std::move(gate));
    co_await std::move(waiting);
}

QQuickItem* makeMenuItem(WindowRig& rig, const QByteArray& component) {
    return rig.create("import QtQuick\nimport \"qrc:/Corvane/view/qml/menus\"\n" + component + " { }\n");
}

QStringList textsOf(const QList<QQuickItem*>& items, const char* property = "text") {
    QStringList texts;
    for (const QQuickItem* item : items) texts << item->property(property).toString();
    return texts;
}

// A download that runs until its gate opens; its abort counts, or fails when asked to.
QCoro::Task<> runDownload(DownloadsState& downloads, QString key, QString text, std::shared_ptr<Completion> gate,
                          int* aborts, bool abortFails) {
    std::function<QCoro::Task<std::optional<bool>>()> fetch = [gate]() -> QCoro::Task<std::optional<bool>> {
        auto waiting = Completion::wait(gate);
        co_await std::move(waiting);
        co_return true;
    };
    std::function<QCoro::Task<>()> abort = [aborts, abortFails]() -> QCoro::Task<> {
        if (abortFails) throw AppException(u"abort failed"_s);
        ++*aborts;
        return done();
    };
    auto running = downloads.download<bool>(key, text, fetch, abort);
    co_await std::move(running);
}
// The row's text item: what the user reads.
QQuickItem* textOf(QQuickItem* row) {
    for (QQuickItem* child : row->findChildren<QQuickItem*>())
        if (QByteArray(child->metaObject()->className()) == "QQuickText" && !child->property("text").toString().isEmpty())
            return child;
    return nullptr;
}

// The titles the source page's first section lists, in order.
QStringList shownTitles(WindowRig& rig) {
    QStringList titles;
    ItemsModel* model = rig.app().contentsState()->model(0);
    for (int i = 0; model && i < model->rowCount(); ++i) titles << model->itemAt(i)->title();
    return titles;
}
} // namespace

class TestMenus : public QObject {
    Q_OBJECT

    // Opens `actions` in the form the layout and the position choose; the focus leaves BodyNav.
    static void open(WindowRig& rig, QList<ItemAction> actions, std::function<void()> onClose = {},
                     std::optional<QPointF> at = std::nullopt) {
        waitForTask(rig.app().tapHandlers()->showActionsDialog(std::move(actions), std::move(onClose), at));
    }

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }

    // A secondary tap on a track opens the menu at the pointer; "Play next" queues the track after
    // the current one and closes the menu.
    void contextMenuAtThePointerRunsPlayNext() {
        WindowRig rig({.tracks = {u"one.mp3"_s, u"two.mp3"_s, u"three.mp3"_s}});
        QVERIFY(rig.start({1200, 800}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        const MusicItemList tracks = rig.app().fsSource().musicItems;
        QCOMPARE(tracks.size(), 3);
        Playback& playback = rig.app().playbackState()->playback();
        playback.load({tracks[0], tracks[1]});
        playback.setCurrIdx(0);
        waitForTask(rig.app().tapHandlers()->onItemSecondaryTap(2, tracks[2], 0, QPointF(300, 200)));
        QQuickItem* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = rig.item(u"actionsMenuBox"_s)), waitMs);
        QCOMPARE(sceneRectOf(box).topLeft(), QPointF(300, 200));
        QCOMPARE(rig.app().focusManagerState()->stateName(), u"Actions"_s);
        QVERIFY(rowsShown(rig, int(rig.app().focusManagerState()->actionsState()->actions.size())));
        // The menu shows no keyboard focus.
        for (QQuickItem* row : rowsOf(rig)) QVERIFY(!row->property("isFocused").toBool());
        QQuickItem* playNext = rowWithText(rig, lang().Play_next);
        QVERIFY(playNext);
        rig.click(playNext);
        QTRY_COMPARE_WITH_TIMEOUT(playback.queue().items.size(), 3, waitMs);
        QCOMPARE(playback.queue().items.at(1), tracks[2]);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"actionsMenuBox"_s), waitMs);
        QCOMPARE(rig.host().routeCount(), 0);
        QCOMPARE(rig.app().focusManagerState()->stateName(), u"BodyNav"_s);
    }

    // Without a position the layout decides: the sheet when narrow, the dialog when wide; the first
    // row is highlighted and the focus keys move the highlight.
    void formFollowsTheLayout_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("box");
        QTest::newRow("narrow: sheet") << QSize(700, 900) << u"actionsSheetBox"_s;
        QTest::newRow("wide: dialog") << QSize(1600, 1000) << u"actionsDialogBox"_s;
    }
    void formFollowsTheLayout() {
        QFETCH(QSize, size);
        QFETCH(QString, box);
        WindowRig rig;
        QVERIFY(rig.start(size));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        const MusicItemPtr track = rig.app().fsSource().musicItems.value(0);
        QVERIFY(track);
        waitForTask(rig.app().tapHandlers()->showItemDialog(0, track, 0));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(box), waitMs);
        QVERIFY(rowsShown(rig, int(rig.app().focusManagerState()->actionsState()->actions.size())));
        QList<QQuickItem*> rows = rowsOf(rig);
        QVERIFY(rows.size() >= 3);
        QCOMPARE(rows[0]->property("text").toString(), lang().Add_to_queue);
        // Rows are in the theme's tertiary colour, the accent.
        QQuickItem* text = textOf(rows[0]);
        QVERIFY(text);
        QCOMPARE(text->property("color").value<QColor>(), rig.app().appearanceState()->property("accentColor").value<QColor>());
        QVERIFY(rows[0]->property("isFocused").toBool());
        QVERIFY(!rows[1]->property("isFocused").toBool());
        rig.key(Qt::Key_Down);
        QTRY_VERIFY_WITH_TIMEOUT(rows[1]->property("isFocused").toBool(), waitMs);
        QVERIFY(!rows[0]->property("isFocused").toBool());
        // The whole box is inside the window.
        QTRY_VERIFY_WITH_TIMEOUT(QRectF(QPointF(0, 0), QSizeF(size)).contains(sceneRectOf(rig.item(box))), waitMs);
    }

    // With a wallpaper, menus are translucent only over it: the wide layout's dialog kept open
    // across the switch to narrow, where no wallpaper shows, turns as opaque as a menu opened
    // there, and translucent again back in wide.
    void menuFollowsTheWallpaperAcrossTheLayouts_data() {
        QTest::addColumn<bool>("atPointer");
        QTest::newRow("dialog") << false;
        QTest::newRow("context menu") << true;
    }
    void menuFollowsTheWallpaperAcrossTheLayouts() {
        QFETCH(bool, atPointer);
        WindowRig rig;
        QVERIFY(rig.start({1600, 1000}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        const QString file = rig.xdg.appDir() + u"/wall.png"_s;
        QVERIFY(QImage(QSize(8, 8), QImage::Format_RGB32).save(file));
        rig.app().appearanceState()->changeBgImagePath(file);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"wallpaper"_s) && rig.item(u"wallpaper"_s)->isVisible(), waitMs);
        const MusicItemPtr track = rig.app().fsSource().musicItems.value(0);
        QVERIFY(track);
        if (atPointer) waitForTask(rig.app().tapHandlers()->onItemSecondaryTap(0, track, 0, QPointF(300, 200)));
        else waitForTask(rig.app().tapHandlers()->showItemDialog(0, track, 0));
        const QString name = atPointer ? u"actionsMenuBox"_s : u"actionsDialogBox"_s;
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(name), waitMs);
        const auto alpha = [&] { return rig.item(name)->property("color").value<QColor>().alpha(); };
        QVERIFY2(alpha() < 255, "translucent over the wallpaper");
        QVERIFY(rig.resize({700, 900}));
        QTRY_COMPARE_WITH_TIMEOUT(alpha(), 255, waitMs);
        QVERIFY(rig.resize({1600, 1000}));
        QTRY_VERIFY_WITH_TIMEOUT(alpha() < 255, waitMs);
        QVERIFY(rig.item(name));
    }

    // A tap outside or Escape closes each form once, through the focus manager: the on-close callback
    // runs once and the focus returns to the state before the menu.
    void dismissalReturnsTheFocus_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("atPointer");
        QTest::addColumn<bool>("escape");
        QTest::addColumn<QString>("box");
        QTest::newRow("sheet, tap outside") << QSize(700, 900) << false << false << u"actionsSheetBox"_s;
        QTest::newRow("sheet, escape") << QSize(700, 900) << false << true << u"actionsSheetBox"_s;
        QTest::newRow("dialog, tap outside") << QSize(1600, 1000) << false << false << u"actionsDialogBox"_s;
        QTest::newRow("menu, tap outside") << QSize(1600, 1000) << true << false << u"actionsMenuBox"_s;
        QTest::newRow("menu, escape") << QSize(700, 900) << true << true << u"actionsMenuBox"_s;
    }
    void dismissalReturnsTheFocus() {
        QFETCH(QSize, size);
        QFETCH(bool, atPointer);
        QFETCH(bool, escape);
        QFETCH(QString, box);
        WindowRig rig;
        QVERIFY(rig.start(size));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        FocusManagerState& focus = *rig.app().focusManagerState();
        focus.onSidebarClick(0);
        QCOMPARE(focus.stateName(), u"SidebarNav"_s);
        int closed = 0;
        open(rig, namedActions(3), [&closed] { ++closed; }, atPointer ? std::optional<QPointF>(QPointF(100, 100)) : std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(box), waitMs);
        QCOMPARE(focus.stateName(), u"Actions"_s);
        if (escape) rig.key(Qt::Key_Escape);
        else QTest::mouseClick(rig.window(), Qt::LeftButton, {}, QPoint(size.width() - 5, 5));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(box), waitMs);
        QCOMPARE(closed, 1);
        QCOMPARE(rig.host().routeCount(), 0);
        QCOMPARE(focus.stateName(), u"SidebarNav"_s);
        // A second dismissal finds nothing to close.
        QVERIFY(!rig.host().dismissTopRoute());
        QCOMPARE(closed, 1);
    }

    // The sheet's route closes at once (the focus is back, a new route may come), while the sheet
    // itself slides out in 80 ms and only then goes.
    void sheetSlidesOutAfterItsRouteCloses() {
        WindowRig rig;
        QVERIFY(rig.start({700, 900}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        int closed = 0;
        open(rig, namedActions(3), [&closed] { ++closed; });
        QQuickItem* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = rig.item(u"actionsSheetBox"_s)), waitMs);
        QVERIFY(rowsShown(rig, 3));
        QObject* closing = box->findChild<QObject*>(u"actionsSheetClosing"_s);
        QVERIFY(closing);
        QCOMPARE(closing->property("duration").toInt(), 80);
        // Long enough that the checks below cannot come after it on a busy machine.
        closing->setProperty("duration", 2000);
        const QPointer<QQuickItem> sheet(box);
        QTest::mouseClick(rig.window(), Qt::LeftButton, {}, QPoint(695, 5));
        QCOMPARE(rig.host().routeCount(), 0);
        QCOMPARE(closed, 1);
        QCOMPARE(rig.app().focusManagerState()->stateName(), u"BodyNav"_s);
        QVERIFY(sheet);
        QVERIFY(closing->property("running").toBool());
        // Presses meanwhile reach the window, not the sheet going away.
        QVERIFY(!sheet->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!sheet, waitMs);
        // The next list opens and closes as usual.
        open(rig, namedActions(2), [&closed] { ++closed; });
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"actionsSheetBox"_s), waitMs);
        rig.key(Qt::Key_Escape);
        QCOMPARE(closed, 2);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"actionsSheetBox"_s), waitMs);
    }

    // Each refused request logs "didPop: false" and the close that follows "didPop: true"; the
    // context menu's lines are debugging detail.
    void dismissalLogsItsPops_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("atPointer");
        QTest::addColumn<bool>("debug");
        QTest::addColumn<bool>("logged");
        QTest::newRow("sheet") << QSize(700, 900) << false << false << true;
        QTest::newRow("dialog") << QSize(1600, 1000) << false << false << true;
        QTest::newRow("menu, debug off") << QSize(1600, 1000) << true << false << false;
        QTest::newRow("menu, debug on") << QSize(1600, 1000) << true << true << true;
    }
    void dismissalLogsItsPops() {
        QFETCH(QSize, size);
        QFETCH(bool, atPointer);
        QFETCH(bool, debug);
        QFETCH(bool, logged);
        WindowRig rig;
        QVERIFY(rig.start(size));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        open(rig, namedActions(2), {}, atPointer ? std::optional<QPointF>(QPointF(100, 100)) : std::nullopt);
        QVERIFY(rowsShown(rig, 2));
        const bool wasDebug = std::exchange(Logger::isLogDebug(), debug);
        QByteArray out;
        {
            StdoutCapture capture;
            rig.key(Qt::Key_Escape);
            out = capture.take();
        }
        Logger::isLogDebug() = wasDebug;
        QCOMPARE(rig.host().routeCount(), 0);
        const qsizetype refused = out.indexOf("didPop: false");
        const qsizetype popped = out.indexOf("didPop: true");
        if (logged) {
            QVERIFY2(refused >= 0 && popped > refused, out.constData());
            QCOMPARE(out.count("didPop: "), 2);
        } else {
            QCOMPARE(out.count("didPop: "), 0);
        }
    }

    // The menu opens upwards when 35 px per entry (and 8) would pass the bottom, keeps its right edge
    // inside the window, and starts at the top (scrolling) when it is taller than the window.
    void contextMenuPlacement_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QPointF>("tap");
        QTest::addColumn<QPointF>("topLeft"); // x < 0: the right edge at the window's
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("5 high up") << 5 << QPointF(100, 300) << QPointF(100, 300) << false;
        QTest::newRow("5 near the bottom") << 5 << QPointF(100, 850) << QPointF(100, 675) << false;
        // The estimate leaves the insets out: the box itself is kept inside the window.
        QTest::newRow("5 at the limit") << 5 << QPointF(100, 717) << QPointF(100, 709) << false;
        QTest::newRow("5 just past the limit") << 5 << QPointF(100, 718) << QPointF(100, 543) << false;
        QTest::newRow("right edge") << 3 << QPointF(695, 100) << QPointF(-1, 100) << false;
        QTest::newRow("more than fit") << 30 << QPointF(100, 500) << QPointF(100, 0) << true;
    }
    void contextMenuPlacement() {
        QFETCH(int, count);
        QFETCH(QPointF, tap);
        QFETCH(QPointF, topLeft);
        QFETCH(bool, scrolls);
        WindowRig rig;
        const QSize size(700, 900);
        QVERIFY(rig.start(size));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        open(rig, namedActions(count), {}, tap);
        QQuickItem* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = rig.item(u"actionsMenuBox"_s)), waitMs);
        const QRectF rect = sceneRectOf(box);
        QCOMPARE(rect.y(), topLeft.y());
        if (topLeft.x() < 0) {
            QCOMPARE(rect.right(), qreal(size.width()));
            QVERIFY(rect.x() < tap.x());
        } else {
            QCOMPARE(rect.x(), topLeft.x());
        }
        QVERIFY(QRectF(QPointF(0, 0), QSizeF(size)).contains(rect));
        QQuickItem* rows = box->findChild<QQuickItem*>(u"actionRows"_s);
        QVERIFY(rows);
        QCOMPARE(rows->property("interactive").toBool(), scrolls);
    }

    // An action that opens a dialog: dismissing the dialog leaves the menu open; closing the menu
    // while the dialog stands over it closes the menu's route, not the dialog.
    void dialogOverTheMenu() {
        WindowRig rig;
        QTemporaryDir dir;
        QFile file(dir.path() + u"/ConfirmDialog.qml"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(confirmQml);
        file.close();
        rig.host().componentDirs.prepend(dir.path());
        QVERIFY(rig.start({1600, 1000}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        int cancelled = 0;
        bool closeAfterAsking = false;
        auto ask = [&](const DialogFuncs& funcs) -> QCoro::Task<> {
            startWithoutWaiting(funcs.showConfirm({u"Delete?"_s,
                                                   [&cancelled]() -> QCoro::Task<> {
                                                       ++cancelled;
                                                       co_return;
                                                   },
                                                   {}}),
                                u"confirm"_s);
            if (closeAfterAsking) funcs.closeActions();
            return done();
        };
        int closed = 0;
        open(rig, namedActions(2, ask), [&closed] { ++closed; }, QPointF(100, 100));
        QVERIFY(rowsShown(rig, 2));
        rig.click(rowWithText(rig, u"Action 1"_s));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"testConfirm"_s), waitMs);
        QCOMPARE(rig.host().routeNames(), (QStringList{u"ActionsContextMenu"_s, u"ConfirmDialog"_s}));
        QVERIFY(rig.host().dismissTopRoute());
        QTRY_COMPARE_WITH_TIMEOUT(cancelled, 1, waitMs);
        QCOMPARE(rig.host().routeNames(), QStringList{u"ActionsContextMenu"_s});
        QCOMPARE(rig.app().focusManagerState()->stateName(), u"Actions"_s);
        QCOMPARE(closed, 0);

        closeAfterAsking = true;
        rig.click(rowWithText(rig, u"Action 2"_s));
        QTRY_COMPARE_WITH_TIMEOUT(rig.host().routeNames(), QStringList{u"ConfirmDialog"_s}, waitMs);
        QCOMPARE(closed, 1);
        QCOMPARE(rig.app().focusManagerState()->stateName(), u"BodyNav"_s);
        QVERIFY(rig.item(u"testConfirm"_s));
    }

    // A row ignores presses while its action runs; an action that does not close the menu leaves it
    // open; a failing action is logged and the menu stays usable.
    void runningAndFailingActions() {
        WindowRig rig;
        QVERIFY(rig.start({1600, 1000}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        int slowRuns = 0;
        int failingRuns = 0;
        auto gate = std::make_shared<Completion>();
        QList<ItemAction> actions{
            {u"Slow"_s,
             [&slowRuns, &gate](const DialogFuncs&) {
                 ++slowRuns;
                 return waitFor(gate);
             },
             IconName::plus},
            {u"Failing"_s,
             [&failingRuns](const DialogFuncs&) -> QCoro::Task<> {
                 ++failingRuns;
                 throw AppException(u"script error"_s);
                 co_return;
             },
             IconName::trash_can},
        };
        open(rig, actions);
        QVERIFY(rowsShown(rig, 2));
        QQuickItem* slow = rowWithText(rig, u"Slow"_s);
        rig.click(slow);
        rig.click(slow);
        QCOMPARE(slowRuns, 1);
        gate->complete();
        auto* model = qobject_cast<QAbstractItemModel*>(rig.item(u"actionRows"_s)->property("model").value<QObject*>());
        QVERIFY(model);
        const int runningRole = model->roleNames().key("running");
        QTRY_VERIFY_WITH_TIMEOUT(!model->index(0, 0).data(runningRole).toBool(), waitMs);
        rig.click(slow);
        QCOMPARE(slowRuns, 2);
        QQuickItem* failing = rowWithText(rig, u"Failing"_s);
        rig.click(failing);
        rig.click(failing);
        QCOMPARE(failingRuns, 2);
        QCOMPARE(rig.host().routeNames(), QStringList{u"ActionsDialog"_s});
        QCOMPARE(rig.app().focusManagerState()->stateName(), u"Actions"_s);
    }

    // ---- Selection bar

    // Tracks ticked at 7, 2 and 5 go to the queue as 2, 5, 7 and the selection empties; the bar then
    // takes no space.
    void selectionBarQueuesInListOrder_data() {
        QTest::addColumn<bool>("next");
        QTest::newRow("add to queue") << false;
        QTest::newRow("play next") << true;
    }
    void selectionBarQueuesInListOrder() {
        QFETCH(bool, next);
        QStringList names;
        for (int i = 0; i < 8; ++i) names << u"t"_s + QString::number(i) + u".mp3"_s;
        WindowRig rig({.tracks = names});
        QVERIFY(rig.start({1600, 1000}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        const MusicItemList tracks = rig.app().fsSource().musicItems;
        QCOMPARE(tracks.size(), 8);
        Playback& playback = rig.app().playbackState()->playback();
        const MusicItemPtr playing = fileTrack(u"/elsewhere/current.mp3"_s, Tags{.title = u"current"_s});
        const MusicItemPtr last = fileTrack(u"/elsewhere/last.mp3"_s, Tags{.title = u"last"_s});
        playback.load({playing, last});
        playback.setCurrIdx(0);
        SelectionState& selection = *rig.app().selectionState();
        QQuickItem* bar = makeMenuItem(rig, "SelectionInfo");
        QVERIFY(bar);
        rig.scope = bar; // the window's own bars show the same selection
        QCOMPARE(bar->implicitHeight(), 0.0);
        const SelectionSetPtr set = selection.makeSet(0, {});
        for (int index : {7, 2, 5}) set->selectItem(IndexedItem{index, tracks[index]});
        QTRY_VERIFY_WITH_TIMEOUT(bar->implicitHeight() > 0, waitMs);
        QQuickItem* count = rig.item(u"selectionCount"_s);
        QCOMPARE(count->property("text").toString(), u"3"_s);
        QVERIFY(!count->property("font").value<QFont>().italic());
        QVERIFY(rig.item(u"selectionMore"_s)->isVisible());
        rig.click(rig.item(next ? u"selectionPlayNext"_s : u"selectionAddToQueue"_s));
        const MusicItemList queued{tracks[2], tracks[5], tracks[7]};
        const MusicItemList expected = next ? MusicItemList{playing} + queued + MusicItemList{last}
                                            : MusicItemList{playing, last} + queued;
        QTRY_COMPARE_WITH_TIMEOUT(playback.queue().items, expected, waitMs);
        QCOMPARE(selection.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(bar->implicitHeight(), 0.0, waitMs);
        set->removeSelf();
    }

    // Tracks of two sources: the count in italics and no further actions.
    void selectionBarOfTwoSources() {
        WindowRig rig;
        QVERIFY(rig.start({1600, 1000}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        const MusicItemPtr own = rig.app().fsSource().musicItems.value(0);
        QVERIFY(own);
        const MusicItemPtr other = fileTrack(u"/elsewhere/other.mp3"_s, Tags{.title = u"other"_s});
        other->sourceId = u"SomePlugin"_s;
        SelectionState& selection = *rig.app().selectionState();
        QVERIFY(rig.scope = makeMenuItem(rig, "SelectionInfo")); // the window's own bars show the same selection
        const SelectionSetPtr set = selection.makeSet(0, {});
        set->selectItem(IndexedItem{0, own});
        set->selectItem(IndexedItem{1, other});
        QTRY_COMPARE_WITH_TIMEOUT(rig.item(u"selectionCount"_s)->property("text").toString(), u"2"_s, waitMs);
        QVERIFY(rig.item(u"selectionCount"_s)->property("font").value<QFont>().italic());
        QVERIFY(!rig.item(u"selectionMore"_s)->isVisible());
        rig.click(rig.item(u"selectionClear"_s));
        QCOMPARE(selection.count(), 0);
        set->removeSelf();
    }

    // More actions: a dismissed list keeps the selection; only an action that says so clears it.
    void moreActionsClearOnlyThroughAnAction() {
        WindowRig rig;
        QVERIFY(rig.start({1600, 1000}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        const MusicItemList tracks = rig.app().fsSource().musicItems;
        SelectionState& selection = *rig.app().selectionState();
        QVERIFY(makeMenuItem(rig, "SelectionInfo"));
        const SelectionSetPtr set = selection.makeSet(0, {});
        set->selectItem(IndexedItem{0, tracks[0]});
        set->selectItem(IndexedItem{1, tracks[1]});
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"selectionMore"_s) && rig.item(u"selectionMore"_s)->isVisible(), waitMs);
        rig.click(rig.item(u"selectionMore"_s));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"actionsDialogBox"_s), waitMs);
        rig.key(Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"actionsDialogBox"_s), waitMs);
        QCOMPARE(selection.count(), 2);
        rig.click(rig.item(u"selectionMore"_s));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"actionsDialogBox"_s), waitMs);
        QVERIFY(rowsShown(rig, int(rig.app().focusManagerState()->actionsState()->actions.size())));
        rig.click(rowWithText(rig, lang().Add_to_queue));
        QTRY_COMPARE_WITH_TIMEOUT(selection.count(), 0, waitMs);
        QCOMPARE(rig.app().playbackState()->playback().queue().items, (MusicItemList{tracks[0], tracks[1]}));
        set->removeSelf();
    }

    // ---- Downloads

    // Two downloads listed as they started; aborting the first leaves the second; aborting the only
    // one leaves "Nothing downloading" and takes the indicator away. A failing abort still removes.
    void downloadsPopupListsAndAborts_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("narrow") << QSize(700, 900);
        QTest::newRow("wide") << QSize(1600, 1000);
    }
    void downloadsPopupListsAndAborts() {
        QFETCH(QSize, size);
        WindowRig rig;
        QVERIFY(rig.start(size));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        DownloadsState& downloads = *rig.app().downloadsState();
        QQuickItem* indicator = makeMenuItem(rig, "DownloadsIndicator");
        QVERIFY(indicator);
        QCOMPARE(indicator->implicitWidth(), 0.0);
        auto gate = std::make_shared<Completion>();
        int aborts = 0;
        startWithoutWaiting(runDownload(downloads, u"[play](FsSource):1"_s, u"<b>First</b> song"_s, gate, &aborts, true), u"d1"_s);
        startWithoutWaiting(runDownload(downloads, u"[download](FsSource):2"_s, u"Second song"_s, gate, &aborts, false), u"d2"_s);
        QTRY_COMPARE_WITH_TIMEOUT(indicator->implicitWidth(), 34.0, waitMs);
        const qreal tapX = size.width() - 10;
        QVERIFY(QMetaObject::invokeMethod(indicator, "showDownloads", Q_ARG(QVariant, tapX), Q_ARG(QVariant, 40.0)));
        QTRY_COMPARE_WITH_TIMEOUT(textsOf(rig.items(u"downloadText"_s)), (QStringList{u"<b>First</b> song  "_s, u"Second song  "_s}), waitMs);
        QQuickItem* menu = rig.item(u"downloadsMenu"_s);
        const QRectF popup = sceneRectOf(menu->parentItem() ? menu->parentItem() : menu);
        if (size.width() < 769) {
            QCOMPARE(popup.x(), 4.0);
            QCOMPARE(popup.width(), qreal(size.width() - 8));
        } else {
            // The right edge would be at tapX + 20, past the window: it stays inside.
            QVERIFY(popup.right() <= size.width());
            QVERIFY(popup.x() >= 0);
            QVERIFY(popup.width() <= 500);
        }
        QCOMPARE(popup.y(), 65.0);
        rig.click(rig.items(u"downloadAbort"_s).value(0));
        QTRY_COMPARE_WITH_TIMEOUT(textsOf(rig.items(u"downloadText"_s)), QStringList{u"Second song  "_s}, waitMs);
        QCOMPARE(downloads.keys(), QStringList{u"[download](FsSource):2"_s});
        rig.click(rig.items(u"downloadAbort"_s).value(0));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"nothingDownloading"_s)->isVisible(), waitMs);
        QCOMPARE(aborts, 1);
        QVERIFY(downloads.keys().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(indicator->implicitWidth(), 0.0, waitMs);
        gate->complete();
        QCoreApplication::processEvents();
    }

    // ---- Sort control

    // The Tracks page offers four orders with alternating arrows, the first marked; choosing
    // duration descending closes the menu, re-sorts, and is marked next time.
    void sortMenuOnTracks() {
        WindowRig rig({.tracks = {u"b.mp3"_s, u"a.mp3"_s, u"c.mp3"_s}});
        QVERIFY(rig.start({1600, 1000}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        QQuickItem* widget = makeMenuItem(rig, "SortByWidget");
        QVERIFY(widget);
        QTRY_COMPARE_WITH_TIMEOUT(widget->implicitWidth(), 48.0, waitMs);
        QVERIFY(QMetaObject::invokeMethod(widget, "showSortByContextMenu", Q_ARG(QVariant, 1500.0), Q_ARG(QVariant, 60.0)));
        QTRY_COMPARE_WITH_TIMEOUT(rig.items(u"sortRow"_s).size(), 4, waitMs);
        QList<QQuickItem*> rows = rig.items(u"sortRow"_s);
        const Lang& l = lang();
        QCOMPARE(textsOf(rows), (QStringList{l.Title, l.Title, l.Duration, l.Duration}));
        QCOMPARE(textsOf(rows, "ascending"), (QStringList{u"true"_s, u"false"_s, u"true"_s, u"false"_s}));
        QCOMPARE(textsOf(rows, "isCurrent"), (QStringList{u"true"_s, u"false"_s, u"false"_s, u"false"_s}));
        QVERIFY(rows[0]->property("tint").value<QColor>() != rows[1]->property("tint").value<QColor>());
        // The menu is inside the window, its right edge at the tap.
        QTRY_COMPARE_WITH_TIMEOUT(sceneRectOf(rows[0]->parentItem()->parentItem()).right(), 1500.0, waitMs);
        rig.click(rows[3]);
        QTRY_COMPARE_WITH_TIMEOUT(rig.items(u"sortRow"_s).size(), 0, waitMs);
        QCOMPARE(rig.app().fsSource().getSortBy(), std::optional<SortBy>(SortBy::durationDesc));
        QVERIFY(QMetaObject::invokeMethod(widget, "showSortByContextMenu", Q_ARG(QVariant, 1500.0), Q_ARG(QVariant, 995.0)));
        QTRY_COMPARE_WITH_TIMEOUT(rig.items(u"sortRow"_s).size(), 4, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(textsOf(rig.items(u"sortRow"_s), "isCurrent"),
                                  (QStringList{u"false"_s, u"false"_s, u"false"_s, u"true"_s}), waitMs);
        // Opened at the bottom, the menu still lies inside the window.
        QQuickItem* box = rig.items(u"sortRow"_s)[0]->parentItem()->parentItem();
        QTRY_VERIFY_WITH_TIMEOUT(sceneRectOf(box).bottom() <= 1000, waitMs);
    }

    // Tracks of 1, 3 and 5 s whose title order is another: each choice in the menu re-lists the
    // page in its order, and the window's list follows.
    void sortChoiceReordersThePage() {
        WindowRig rig({.tracks = {}, .prepare = [](const TempXdg& xdg) {
                           const QString music = xdg.root.path() + u"/Music/"_s;
                           QVERIFY(QFile::copy(fixturePath(u"durations/vbr.mp3"_s), music + u"a.mp3"_s));
                           QVERIFY(QFile::copy(fixturePath(u"audio/tone.mp3"_s), music + u"b.mp3"_s));
                           QVERIFY(QFile::copy(fixturePath(u"durations/cbr.mp3"_s), music + u"c.mp3"_s));
                       }});
        QVERIFY(rig.start({1600, 1000}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(shownTitles(rig), (QStringList{u"a.mp3"_s, u"b.mp3"_s, u"c.mp3"_s}), waitMs);
        QQuickItem* widget = makeMenuItem(rig, "SortByWidget");
        QTRY_COMPARE_WITH_TIMEOUT(widget->implicitWidth(), 48.0, waitMs);
        struct Choice { int row; QStringList titles; };
        // Durations: a 5 s, b 1 s, c 3 s.
        const QList<Choice> choices{{3, {u"a.mp3"_s, u"c.mp3"_s, u"b.mp3"_s}},
                                    {2, {u"b.mp3"_s, u"c.mp3"_s, u"a.mp3"_s}},
                                    {1, {u"c.mp3"_s, u"b.mp3"_s, u"a.mp3"_s}},
                                    {0, {u"a.mp3"_s, u"b.mp3"_s, u"c.mp3"_s}}};
        for (const Choice& choice : choices) {
            QVERIFY(QMetaObject::invokeMethod(widget, "showSortByContextMenu", Q_ARG(QVariant, 1500.0), Q_ARG(QVariant, 60.0)));
            QTRY_COMPARE_WITH_TIMEOUT(rig.items(u"sortRow"_s).size(), 4, waitMs);
            rig.grab(); // the menu is laid out
            rig.click(rig.items(u"sortRow"_s)[choice.row]);
            QTRY_COMPARE_WITH_TIMEOUT(rig.items(u"sortRow"_s).size(), 0, waitMs);
            QTRY_COMPARE_WITH_TIMEOUT(shownTitles(rig), choice.titles, waitMs);
            QCOMPARE(titlesOf(rig.app().fsSource().musicItems).size(), 3);
        }
    }

    // Artists offer two orders; settings pages and the temporary folder source none.
    void sortButtonOnlyWhereOrdersExist() {
        WindowRig rig;
        QVERIFY(rig.start({1600, 1000}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        QQuickItem* widget = makeMenuItem(rig, "SortByWidget");
        QTRY_COMPARE_WITH_TIMEOUT(widget->implicitWidth(), 48.0, waitMs);
        waitForTask(rig.app().fsSource().chooseTabAsync(int(rig.app().fsSource().tabs().indexOf(FsSource::keyArtists))));
        QVERIFY(QMetaObject::invokeMethod(widget, "showSortByContextMenu", Q_ARG(QVariant, 1500.0), Q_ARG(QVariant, 60.0)));
        QTRY_COMPARE_WITH_TIMEOUT(rig.items(u"sortRow"_s).size(), 2, waitMs);
        rig.key(Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(rig.items(u"sortRow"_s).size(), 0, waitMs);
        // The search page offers no order.
        waitForTask(rig.app().fsSource().searchAsync(u"one"_s));
        QTRY_COMPARE_WITH_TIMEOUT(widget->implicitWidth(), 0.0, waitMs);
        waitForTask(rig.app().fsSource().chooseTabAsync(0));
        rig.app().appState()->tapSidebar(0);
        QTRY_COMPARE_WITH_TIMEOUT(widget->implicitWidth(), 0.0, waitMs);
        QVERIFY(!rig.item(u"sortByButton"_s)->isVisible());
    }
};

QTEST_MAIN(TestMenus)
#include "tst_menus.moc"
