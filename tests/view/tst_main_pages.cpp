// The two main pages over the real states: the narrow page's drawers and their drag rules, the
// sidebar, the wide page's stored column widths and separators, the tab bars, the page header and
// the fade of the narrow tab bar. Any QML warning fails the test.
#include "logic/Config.h"
#include "logic/slowdown.h"
#include "states/AppState.h"
#include "states/AppearanceState.h"
#include "states/FocusManagerState.h"
#include "states/focus_states/SidebarNavStatePattern.h"
#include "view/MainLayout.h"
#include "view/window_helpers.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {
// The limit for one polled check, stretched on slow sanitizer builds; a check that succeeds
// returns at once.
constexpr int waitMs = 5000 * sanitizerSlowdown;

// A horizontal drag through the window in small steps, from `from` to `to`, through `via` when given.
void drag(QQuickWindow* window, QPoint from, QPoint to, std::optional<QPoint> via = std::nullopt) {
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    const auto moveTo = [window](QPoint a, QPoint b) {
        // Multiplying before dividing makes the twelfth step land exactly on b: for 77 px the
        // first step is 6 and the last 77 * 12 / 12 = 77. The many small moves, 5 ms apart, let a
        // drag be recognised as one and followed, which a single jump would not show.
        for (int i = 1; i <= 12; ++i) QTest::mouseMove(window, a + (b - a) * i / 12, 5);
    };
    // With a via point the pointer travels out and back in one press, so a drag can cover a
    // distance and still end with none.
    if (via) {
        moveTo(from, *via);
        moveTo(*via, to);
    } else {
        moveTo(from, to);
    }
    QTest::mouseRelease(window, Qt::LeftButton, {}, to, 5);
}

QString status(QQuickItem* drawers, const char* side) { return drawers->property(side).toString(); }

// Waits until neither drawer moves.
bool settled(QQuickItem* drawers) {
    // A status other than dismissed or completed counts as moving, for either drawer. A true
    // result says that both rest, not where they rest, so callers compare the statuses afterwards.
    return QTest::qWaitFor([drawers] {
        for (const char* side : {"leftStatus", "rightStatus"}) {
            const QString s = drawers->property(side).toString();
            if (s != u"dismissed"_s && s != u"completed"_s) return false;
        }
        return true;
    }, waitMs);
}
} // namespace

// Every test builds its own rig, and the window size chooses the layout: 700 x 900 gives the
// narrow page with its drawers, 1600 x 1000 the wide page with its columns.
class TestMainPages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    void init() {
        // Needed before each test because Qt forgets the pattern when a test ends. A test that
        // provokes such a warning on purpose has to announce it with ignoreMessage, which takes
        // precedence.
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }

    // ---- Drawers

    // Fractions are of 0.85 W for the sidebar, of W for the queue; negative moves are leftwards.
    void drawerDrags_data() {
        QTest::addColumn<bool>("sidebarOpen");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<bool>("ofSidebar");
        QTest::addColumn<bool>("backToStart");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        const QString open = u"completed"_s, closed = u"dismissed"_s;
        // The sidebar is 0.85 * 700 = 595 px wide, so this drag is 65 px and the next one 54 px:
        // the point of no return lies between them, around a tenth of the width.
        QTest::newRow("right 11 %: sidebar opens") << false << 0.11 << true << false << open << closed;
        QTest::newRow("right 9 %: sidebar slides back") << false << 0.09 << true << false << closed << closed;
        // The queue is as wide as the window, so the same shares mean longer drags here: 77 px
        // opens it and 63 px does not.
        QTest::newRow("left 11 % of W: queue opens") << false << -0.11 << false << false << closed << open;
        QTest::newRow("left 9 % of W: queue slides back") << false << -0.09 << false << false << closed << closed;
        // About 149 px of the open sidebar's 595 closes it, while the roughly 60 px of the next
        // row lets it spring back.
        QTest::newRow("open, back a quarter: closes") << true << -0.25 << true << false << closed << closed;
        QTest::newRow("open, back a tenth: springs open") << true << -0.10 << true << false << open << closed;
        // The pointer goes out by almost a third, far enough to switch the drawer, and returns
        // before the release. The position at the end decides, not the farthest point reached.
        QTest::newRow("open, ends where it started") << true << -0.3 << true << true << open << closed;
        QTest::newRow("closed, ends where it started") << false << 0.3 << true << true << closed << closed;
    }
    void drawerDrags() {
        QFETCH(bool, sidebarOpen);
        QFETCH(double, fraction);
        QFETCH(bool, ofSidebar);
        QFETCH(bool, backToStart);
        QFETCH(QString, left);
        QFETCH(QString, right);
        WindowRig rig;
        QVERIFY(rig.start({700, 900}));
        QQuickItem* drawers = rig.item(u"drawers"_s);
        QVERIFY(drawers);
        // Opened with the button and not with a drag, so that the row tests one drag alone.
        if (sidebarOpen) {
            rig.click(rig.item(u"menuButton"_s));
            QTRY_COMPARE_WITH_TIMEOUT(status(drawers, "leftStatus"), u"completed"_s, waitMs);
        }
        const double basis = ofSidebar ? 0.85 * 700 : 700;
        const int dx = int(std::lround(fraction * basis));
        // Rightward drags start at 100 and leftward ones at 560, which keeps the longest path of
        // 179 px inside the window. With the sidebar open, 560 also lies on the sidebar itself.
        const QPoint start(dx > 0 ? 100 : 560, 450);
        if (backToStart) drag(rig.window(), start, start, start + QPoint(dx, 0));
        else drag(rig.window(), start, start + QPoint(dx, 0));
        // The release only starts the slide, so the statuses mean nothing until both drawers rest.
        QVERIFY(settled(drawers));
        QCOMPARE(status(drawers, "leftStatus"), left);
        QCOMPARE(status(drawers, "rightStatus"), right);
        AppState& state = *rig.app().appState();
        // The state's flags have to agree with where the drawers came to rest; a drawer that slid
        // back must not leave its flag set.
        QCOMPARE(state.isDrawerOpened(), left == u"completed"_s);
        QCOMPARE(state.isEndDrawerOpened(), right == u"completed"_s);
        // The scrim is up exactly while some drawer is not closed.
        QCOMPARE(rig.item(u"drawerScrim"_s)->isVisible(), left != u"dismissed"_s || right != u"dismissed"_s);
    }

    // With the player sheet open drags change nothing; the menu button and back still work.
    void dragsOffWhileThePlayerSheetIsOpen() {
        WindowRig rig;
        QVERIFY(rig.start({700, 900}));
        AppState& state = *rig.app().appState();
        state.onControlsSheetChanged(1.0, 0.1);
        QCOMPARE(state.controlsSheetDegree(), OpenDegree::opened);
        QQuickItem* drawers = rig.item(u"drawers"_s);
        // A 400 px move to the right, far more than the 65 px that opens the sidebar when the
        // sheet is down.
        drag(rig.window(), {100, 450}, {500, 450});
        QVERIFY(settled(drawers));
        // The value must be exactly 0: not even a part of the drag may have moved the drawer.
        QCOMPARE(drawers->property("leftValue").toDouble(), 0.0);
        rig.click(rig.item(u"menuButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(state.isDrawerOpened(), waitMs);
        // The sheet is still open here, and the back step goes to the drawer before it.
        state.back();
        QTRY_COMPARE_WITH_TIMEOUT(status(drawers, "leftStatus"), u"dismissed"_s, waitMs);
        QVERIFY(!state.isDrawerOpened());
    }

    // The platform's back action (the Back key, the mouse back button) is one back step.
    void platformBackIsOneBackStep_data() {
        QTest::addColumn<bool>("mouse");
        QTest::newRow("Back key") << false;
        QTest::newRow("mouse back button") << true;
    }
    void platformBackIsOneBackStep() {
        QFETCH(bool, mouse);
        WindowRig rig;
        QVERIFY(rig.start({700, 900}));
        AppState& state = *rig.app().appState();
        QQuickItem* drawers = rig.item(u"drawers"_s);
        rig.click(rig.item(u"menuButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(state.isDrawerOpened(), waitMs);
        // x = 650 lies to the right of the 595 px sidebar, on the strip it leaves uncovered.
        if (mouse) QTest::mouseClick(rig.window(), Qt::BackButton, {}, {650, 450});
        else rig.key(Qt::Key_Back);
        QTRY_COMPARE_WITH_TIMEOUT(status(drawers, "leftStatus"), u"dismissed"_s, waitMs);
        QVERIFY(!state.isDrawerOpened());
    }

    // A switch to wide with a drawer open leaves no close operation behind and both flags false;
    // back in the narrow layout the new drawers install theirs.
    void switchToWideWithADrawerOpen() {
        WindowRig rig;
        QVERIFY(rig.start({700, 900}));
        AppState& state = *rig.app().appState();
        rig.click(rig.item(u"menuButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(state.isDrawerOpened(), waitMs);
        // The operations are callables that the narrow page's drawers put into the state; both
        // have to be there first, or finding them gone later would prove nothing.
        QVERIFY(state.closeDrawer && state.closeEndDrawer);
        QVERIFY(rig.resize({1600, 1000}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"mainPageWide"_s), waitMs);
        QVERIFY(!state.isDrawerOpened() && !state.isEndDrawerOpened());
        // Operations left behind would point at drawers that went away with the narrow page, and a
        // later back step could call them.
        QVERIFY(!state.closeDrawer && !state.closeEndDrawer);
        QVERIFY(!rig.item(u"upButton"_s)->isVisible());
        QVERIFY(rig.resize({700, 900}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"drawers"_s), waitMs);
        QVERIFY(state.closeDrawer);
        rig.click(rig.item(u"menuButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(state.isDrawerOpened(), waitMs);
    }

    // ---- Sidebar

    // The rows are the state's entries; a click focuses the sidebar, opens the page and, in the
    // narrow layout, closes the drawer.
    void sidebarRowsAndClicks() {
        WindowRig rig;
        QVERIFY(rig.start({700, 900}));
        // Waits for the state to finish loading before the entries are read.
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        AppState& state = *rig.app().appState();
        rig.click(rig.item(u"menuButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(state.isDrawerOpened(), waitMs);
        const QList<QQuickItem*> rows = rig.items(u"sidebarEntry"_s);
        QStringList titles;
        for (const QQuickItem* row : rows) titles << row->property("text").toString();
        QCOMPARE(titles, (QStringList{u"Settings"_s, u"Appearance"_s, u"Sync"_s, u"Plugins"_s, u"Filesystem"_s}));
        QCOMPARE(rows.first()->height(), 58.0);
        // rig.item() gives null for a name that is not found, so this asks that no badge exists.
        QVERIFY(!rig.item(u"sidebarBadge"_s));
        rig.click(rows.at(2));
        // Row 2 is Sync, and the click has three effects checked in turn: the page, the focus
        // state with its index, and the drawer closing.
        QCOMPARE(state.page(), Pages::sync);
        QCOMPARE(rig.app().focusManagerState()->stateName(), u"SidebarNav"_s);
        QCOMPARE(rig.app().focusManagerState()->sidebarIndex(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isDrawerOpened(), waitMs);
        QCOMPARE(rig.item(u"headline"_s)->property("text").toString(), u"Sync"_s);
    }

    // Keyboard moves scroll the sidebar from its live offset, not the one of its last build.
    void sidebarScrollSourceIsLive() {
        WindowRig rig;
        QVERIFY(rig.start({1600, 1000}));
        FocusManagerState& focus = *rig.app().focusManagerState();
        // The navigation state is null until the focus manager has set it up, and the next lines
        // go through it.
        QTRY_VERIFY_WITH_TIMEOUT(focus.sidebarNavState(), waitMs);
        QQuickItem* list = rig.item(u"sidebarList"_s);
        QVERIFY(list);
        SimpleListNavigator& nav = focus.sidebarNavState()->listNav;
        QVERIFY(nav.getScrollProps);
        // Moves the list behind the navigator's back; a value remembered from the last build would
        // still give the old offset below.
        list->setProperty("contentY", 40.0);
        const auto [props, controller] = nav.getScrollProps();
        QCOMPARE(props.offset, 40.0);
        // The extent has to equal the real row height of 58, or the scroll target drifts further
        // off with each row.
        QCOMPARE(props.itemExtent, 58.0);
        QCOMPARE(props.viewport, list->height());
        // A controller without a list attached could not scroll anything.
        QVERIFY(controller && controller->hasClients());
    }

    // ---- Wide columns

    void calcWidth_data() {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<double>("delta");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("expected");
        // A negative delta widens: 0.2 + 160 / 1600 = 0.3, and 800 px would give 0.7 but stops at
        // 0.3. A positive one narrows: 80 px gives 0.15 and 16 px gives 0.19.
        QTest::newRow("widen by the distance") << 0.2 << -160.0 << 0.15 << 0.3 << 0.3;
        QTest::newRow("widen capped") << 0.2 << -800.0 << 0.15 << 0.3 << 0.3;
        QTest::newRow("narrow by the distance") << 0.2 << 80.0 << 0.15 << 0.3 << 0.15;
        QTest::newRow("narrow capped") << 0.2 << 800.0 << 0.15 << 0.3 << 0.15;
        QTest::newRow("small step") << 0.2 << 16.0 << 0.15 << 0.3 << 0.19;
        QTest::newRow("minus zero widens") << 0.2 << -0.0 << 0.15 << 0.3 << 0.2;
        // Only the bound in the direction of the move applies. From 0.5, narrowing by 160 px gives
        // 0.4, which is kept although it lies above the maximum, so the column does not jump when
        // the drag begins. Widening by 16 px would give 0.51 and falls to 0.3.
        QTest::newRow("stored 0.5, back towards the range") << 0.5 << 160.0 << 0.15 << 0.3 << 0.4;
        QTest::newRow("stored 0.5, further away: capped") << 0.5 << -16.0 << 0.15 << 0.3 << 0.3;
    }
    void calcWidth() {
        QFETCH(double, fraction);
        QFETCH(double, delta);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, expected);
        // Compared with a tolerance because fractions such as 0.05 have no exact binary form.
        QVERIFY(std::abs(MainLayout::calcWidth(fraction, 1600, delta, min, max) - expected) < 1e-9);
    }

    void checkContentWide_data() {
        QTest::addColumn<double>("window");
        // A null here means that the property is left out of the config, so the default applies.
        QTest::addColumn<Json>("sidebar");
        QTest::addColumn<Json>("panelOpen");
        QTest::addColumn<bool>("wide");
        QTest::newRow("1600 default") << 1600.0 << Json() << Json() << true;
        // The same 1000 px window is wide with the panel closed and not wide with it open, so the
        // answer rests on more than the window's width. The last row gives the sidebar nothing and
        // closes the panel, and 768 px is still too little.
        QTest::newRow("1000 panel closed") << 1000.0 << Json() << Json(false) << true;
        QTest::newRow("1000 panel open") << 1000.0 << Json() << Json(true) << false;
        QTest::newRow("1600 stored 0.5 sidebar") << 1600.0 << Json(0.5) << Json() << false;
        QTest::newRow("768 never") << 768.0 << Json(0.0) << Json(false) << false;
    }
    void checkContentWide() {
        QFETCH(double, window);
        QFETCH(Json, sidebar);
        QFETCH(Json, panelOpen);
        QFETCH(bool, wide);
        WindowRig rig;
        if (!sidebar.is_null()) rig.config.properties["sidebarWidthPercentage"] = sidebar;
        if (!panelOpen.is_null()) rig.config.properties["isRightPanelOpen"] = panelOpen;
        // Built straight on the rig's config, without starting a window, once the properties are
        // in place.
        MainLayout layout(rig.config, *rig.app().appState(), *rig.app().focusManagerState());
        QCOMPARE(layout.checkContentWide(window), wide);
    }

    // Stored widths as the wide page shows them in a 1600 x 1000 window; what is not a finite
    // fraction is the default, and the content column always keeps room.
    void storedWidths_data() {
        QTest::addColumn<Json>("sidebar");
        QTest::addColumn<Json>("panel");
        QTest::addColumn<double>("sidebarWidth");
        QTest::addColumn<double>("panelWidth");
        // The default shares are 0.2 and 0.3 of the window: 320 and 480 px of 1600.
        QTest::newRow("defaults") << Json() << Json() << 320.0 << 480.0;
        QTest::newRow("stored 0.5 sidebar shown as stored") << Json(0.5) << Json() << 800.0 << 480.0;
        // JSON integers count as fractions too, so 0 and 1 are valid. A panel share of 1 would
        // fill the window, so it is cut to 1600 less two separators of 9 px and 200 px for the
        // content, which is 1382.
        QTest::newRow("integer written by hand") << Json(0) << Json(1) << 0.0 << 1600.0 - 18 - 200;
        QTest::newRow("text") << Json("wide") << Json("x") << 320.0 << 480.0;
        QTest::newRow("negative") << Json(-0.2) << Json(-1.0) << 320.0 << 480.0;
        QTest::newRow("above one") << Json(1.5) << Json(7) << 320.0 << 480.0;
        QTest::newRow("null") << Json(nullptr) << Json(nullptr) << 320.0 << 480.0;
        QTest::newRow("object") << Json::object() << Json::array() << 320.0 << 480.0;
        // The sidebar asks for 1440 px and gets 1382, after which nothing is left for the panel:
        // 1382 + 18 + 200 = 1600.
        QTest::newRow("together too wide: the panel gives way") << Json(0.9) << Json(0.4) << 1600.0 - 18 - 200 << 0.0;
    }
    void storedWidths() {
        QFETCH(Json, sidebar);
        QFETCH(Json, panel);
        QFETCH(double, sidebarWidth);
        QFETCH(double, panelWidth);
        WindowRig rig;
        // The defaults row and the null row both carry null values, so the tag has to tell them
        // apart: here the properties stay unset, there a null is really stored.
        if (QTest::currentDataTag() != QByteArray("defaults")) {
            rig.config.properties["sidebarWidthPercentage"] = sidebar;
            rig.config.properties["rightPanelWidthPercentage"] = panel;
        }
        QVERIFY(rig.start({1600, 1000}));
        QCOMPARE(rig.item(u"sidebar"_s)->width(), sidebarWidth);
        QCOMPARE(rig.item(u"rightPanel"_s)->width(), panelWidth);
        // Two rows reach this limit exactly, the panel share of 1 and the two widths that do not
        // fit together.
        QVERIFY(rig.item(u"pageBody"_s)->width() >= 200);
        // The separators are as tall as their row.
        QCOMPARE(rig.item(u"sidebarSeparator"_s)->height(), rig.item(u"wideColumns"_s)->height());
    }

    // A separator drag moves the width by the distance, stops at its bound and is saved at the end.
    void separatorDragsAreSaved() {
        WindowRig rig;
        QVERIFY(rig.start({1600, 1000}));
        QQuickItem* separator = rig.item(u"sidebarSeparator"_s);
        const QPoint at = WindowRig::centreOf(separator);
        // 80 px is 80 / 1600 = 0.05 of the window, so the share goes from 0.2 to 0.25 and the
        // sidebar from 320 to 400 px.
        drag(rig.window(), at, at + QPoint(80, 0));
        QCOMPARE(rig.item(u"sidebar"_s)->width(), 400.0);
        QCOMPARE(rig.config.getProperty("sidebarWidthPercentage"), Json(0.25));
        // Starts where the first drag left the separator. Another 820 px would make the sidebar
        // 1220 px wide; it stops at 0.3, which is 480 px.
        drag(rig.window(), at + QPoint(80, 0), at + QPoint(900, 0));
        QCOMPARE(rig.item(u"sidebar"_s)->width(), 480.0);
        QCOMPARE(rig.config.getProperty("sidebarWidthPercentage"), Json(0.3));
        QQuickItem* panelSeparator = rig.item(u"panelSeparator"_s);
        // Read after the sidebar drags, so the point is the separator's present place.
        const QPoint p = WindowRig::centreOf(panelSeparator);
        // The panel sits on the right, so moving left widens it. Its bound is 0.4, or 640 px, not
        // the sidebar's 0.3.
        drag(rig.window(), p, p + QPoint(-1000, 0));
        QCOMPARE(rig.item(u"rightPanel"_s)->width(), 640.0);
        QCOMPARE(rig.config.getProperty("rightPanelWidthPercentage"), Json(0.4));
    }

    // The panel toggle is saved; closing it moves the keyboard focus back to the body.
    void rightPanelToggle() {
        WindowRig rig;
        QVERIFY(rig.start({1600, 1000}));
        FocusManagerState& focus = *rig.app().focusManagerState();
        QTRY_VERIFY_WITH_TIMEOUT(focus.isInit, waitMs);
        // Puts the focus in the sidebar first, so that BodyNav after the toggle is a real change.
        rig.click(rig.item(u"sidebarEntry"_s));
        QCOMPARE(focus.stateName(), u"SidebarNav"_s);
        rig.click(rig.item(u"rightPanelToggle"_s));
        QVERIFY(!rig.item(u"rightPanel"_s)->isVisible());
        QCOMPARE(rig.config.getProperty("isRightPanelOpen"), Json(false));
        QCOMPARE(focus.stateName(), u"BodyNav"_s);
        // With the panel gone its separator goes too, so only one 9 px separator is taken off:
        // 1271 px.
        QCOMPARE(rig.item(u"pageBody"_s)->width(), 1600.0 - 320 - 9);
        rig.click(rig.item(u"rightPanelToggle"_s));
        QVERIFY(rig.item(u"rightPanel"_s)->isVisible());
        QCOMPARE(rig.config.getProperty("isRightPanelOpen"), Json(true));
    }

    // Each management page shows its own body in both layouts, and the source page none of them.
    void managementBodies_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("narrow") << QSize(700, 900);
        QTest::newRow("wide") << QSize(1600, 1000);
    }
    void managementBodies() {
        QFETCH(QSize, size);
        WindowRig rig;
        QVERIFY(rig.start(size));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        const QList<std::pair<Pages, QString>> bodies{{Pages::settings, u"settingsBody"_s},
                                                      {Pages::appearance, u"appearanceBody"_s},
                                                      {Pages::sync, u"syncBody"_s},
                                                      {Pages::plugins, u"pluginsBody"_s}};
        for (const auto& [page, name] : bodies) {
            // The sidebar index is passed as the page's number, so these Pages values have to
            // follow the order of the sidebar's rows.
            rig.app().appState()->tapSidebar(int(page));
            // The null check comes first because the body may not exist yet while this is being
            // polled.
            QTRY_VERIFY2_WITH_TIMEOUT(rig.item(name) && rig.item(name)->isVisible(), qPrintable(name), waitMs);
            // The other bodies must not exist at all; a hidden one would fail here too.
            for (const auto& [other, otherName] : bodies)
                if (other != page) QVERIFY2(!rig.item(otherName), qPrintable(otherName));
            QVERIFY(!rig.item(u"sourceContents"_s));
        }
    }

    // The layouts read the stored widths again after a switch and keep the page.
    void layoutSwitchKeepsState() {
        WindowRig rig;
        QVERIFY(rig.start({1600, 1000}));
        QQuickItem* separator = rig.item(u"sidebarSeparator"_s);
        const QPoint at = WindowRig::centreOf(separator);
        // Saves a share of 0.25, which differs from the default 0.2, so the width after the switch
        // shows where it came from.
        drag(rig.window(), at, at + QPoint(80, 0));
        rig.app().appState()->tapSidebar(int(Pages::appearance));
        // The separator belongs to the wide page and is not used again from here on.
        QVERIFY(rig.resize({700, 900}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"mainPage"_s), waitMs);
        QCOMPARE(rig.item(u"headline"_s)->property("text").toString(), u"Appearance"_s);
        QVERIFY(rig.resize({1600, 1000}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"mainPageWide"_s), waitMs);
        // 0.25 * 1600 = 400; a page that fell back to its default would show 320.
        QCOMPARE(rig.item(u"sidebar"_s)->width(), 400.0);
        QCOMPARE(rig.item(u"headline"_s)->property("text").toString(), u"Appearance"_s);
    }

    // The wallpaper is drawn under the background colour; a file that cannot be read is logged and
    // left out.
    void wallpaper_data() {
        QTest::addColumn<bool>("broken");
        QTest::newRow("picture") << false;
        QTest::newRow("broken file") << true;
    }
    void wallpaper() {
        QFETCH(bool, broken);
        WindowRig rig;
        QVERIFY(rig.start({1600, 1000}));
        // The file lies in the rig's own directory and not among the user's files.
        const QString file = rig.xdg.appDir() + u"/wall.png"_s;
        // The image element warns about the file too.
        if (broken) QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Image.*wall\\.png"_s));
        // The file exists and has the right ending but cannot be decoded, so the failure comes
        // from reading its contents and not from a missing path.
        if (broken) QVERIFY(writeAll(file, "not a picture"));
        else QVERIFY(QImage(QSize(8, 8), QImage::Format_RGB32).save(file));
        QByteArray logged;
        QQuickItem* wallpaper = rig.item(u"wallpaper"_s);
        {
            // Opened before the path changes, as the log line can come during the load, and closed
            // with this block before the checks run.
            StdoutCapture capture;
            rig.app().appearanceState()->changeBgImagePath(file);
            (void)QTest::qWaitFor([wallpaper] { return wallpaper->property("status").toInt() != 2; }, waitMs); // not loading
            // Taken once the image has left the loading status (2). A timeout is not reported by
            // the wait itself; the checks below would show it.
            logged = capture.take();
        }
        // The path is kept in the state for the broken file as well; just the picture is left out.
        QVERIFY(!rig.app().appearanceState()->property("bgImagePath").toString().isEmpty());
        QCOMPARE(wallpaper->isVisible(), !broken);
        QCOMPARE(logged.contains("Error (DecorationImage): "), broken);
        // The picture is 8 x 8, yet sourceSize is the window's size: it is the size asked of the
        // decoder, not that of the file.
        if (!broken) QCOMPARE(wallpaper->property("sourceSize").toSize(), QSize(1600, 1000));
    }

    // The search button turns search mode on and off from its current value.
    void searchButtonToggles() {
        WindowRig rig;
        QVERIFY(rig.start({700, 900}));
        AppState& state = *rig.app().appState();
        // The button is of use only once the loaded source offers a search, so both are waited
        // for.
        QTRY_VERIFY_WITH_TIMEOUT(state.isInitDone() && state.sourceShowsSearch(), waitMs);
        rig.click(rig.item(u"searchButton"_s));
        QVERIFY(state.isSearchShown());
        QVERIFY(rig.item(u"appBarSearch"_s)->isVisible());
        QVERIFY(!rig.item(u"headline"_s)->isVisible());
        rig.click(rig.item(u"searchCloseButton"_s));
        QVERIFY(!state.isSearchShown());
        // Changes the mode without the button. A button that counted its own clicks would now be
        // out of step and the next click would do the wrong thing.
        state.setSearchShown(true);
        state.setSearchShown(false);
        rig.click(rig.item(u"searchButton"_s));
        QVERIFY(state.isSearchShown());
        // Another page shows the normal bar; the source page brings search mode back.
        state.tapSidebar(int(Pages::settings));
        // Leaving the source page hides the search bar without clearing the mode, which is why it
        // can come back below without another click on the button.
        QVERIFY(rig.item(u"headline"_s)->isVisible());
        // Index 4 is the fifth sidebar row, Filesystem, whose page is the source.
        state.tapSidebar(4);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"appBarSearch"_s)->isVisible(), waitMs);
    }

    // ---- Tabs

    // A tab press chooses the source's tab; the bar follows the source.
    void tabsChooseTheSourcesTab() {
        WindowRig rig;
        QVERIFY(rig.start({700, 900}));
        AppState& state = *rig.app().appState();
        QTRY_VERIFY_WITH_TIMEOUT(state.isInitDone() && state.sourceTabs().size() == 4, waitMs);
        QList<QQuickItem*> tabs = rig.items(u"sourceTab"_s);
        QCOMPARE(tabs.size(), 4);
        QCOMPARE(tabs.at(2)->property("text").toString(), u"Artists"_s);
        rig.click(tabs.at(2));
        QTRY_COMPARE_WITH_TIMEOUT(state.sourceTabIdx(), 2, waitMs);
        // The tabs are fetched again, since the bar may rebuild its items when the source changes
        // and the pointers in the list would then be stale.
        QTRY_VERIFY_WITH_TIMEOUT(rig.items(u"sourceTab"_s).at(2)->property("isChosen").toBool(), waitMs);
        QVERIFY(!rig.items(u"sourceTab"_s).at(0)->property("isChosen").toBool());
    }

    // The owner decides the index; an index outside the labels shows no underline.
    void topTabsUnderline() {
        WindowRig rig;
        QVERIFY(rig.start({700, 900}));
        // The callback counts taps, answers false and leaves currentIndex alone, so the test can
        // tell a reported tap from a changed tab.
        QQuickItem* tabs = rig.create(R"(
import QtQuick
import "main"
TopTabs { width: 500; labels: ["Tracks", "Albums", "Playlists"]; currentIndex: 1
    property int taps: 0
    tapCallback: function (i) { taps++; return false } })");
        QVERIFY(tabs);
        QQuickItem* underline = rig.item(u"topTabsUnderline"_s);
        const QList<QQuickItem*> labels = rig.items(u"topTab"_s);
        QCOMPARE(labels.size(), 3);
        // Laid out start-aligned, 24 apart; the underline under the current tab.
        QTRY_VERIFY_WITH_TIMEOUT(labels.at(1)->x() > 0, waitMs);
        // The second label starts where the first ends plus the gap of 24, so the expected place
        // follows from the first label's width and not from a fixed font.
        QCOMPARE(labels.at(1)->x(), labels.at(0)->width() + 24);
        QTRY_COMPARE_WITH_TIMEOUT(underline->x(), labels.at(1)->x(), waitMs);
        QCOMPARE(underline->width(), labels.at(1)->width());
        QVERIFY(underline->isVisible());
        rig.click(labels.at(2));
        QCOMPARE(tabs->property("taps").toInt(), 1);
        // The tap on the third label reached the callback, but the index is still the owner's 1.
        QCOMPARE(tabs->property("currIdx").toInt(), 1);
        // With three labels the valid indexes are 0 to 2. After the invalid 7 a valid index has to
        // bring the underline back.
        tabs->setProperty("currentIndex", 7);
        QVERIFY(!underline->isVisible());
        tabs->setProperty("currentIndex", 0);
        QVERIFY(underline->isVisible());
    }

    // New labels with as many tabs ("My plugins (1)" becoming "My plugins"): the underline
    // follows the rebuilt tab under it.
    void topTabsUnderlineFollowsNewLabels_data() {
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("alignStart");
        QTest::newRow("first, start") << 0 << true;
        QTest::newRow("second, start") << 1 << true;
        QTest::newRow("first, spread") << 0 << false;
        QTest::newRow("second, spread") << 1 << false;
    }
    void topTabsUnderlineFollowsNewLabels() {
        QFETCH(int, current);
        QFETCH(bool, alignStart);
        WindowRig rig;
        QVERIFY(rig.start({700, 900}));
        // The raw string needs its own delimiter because the label "My plugins (1)" contains a
        // closing bracket followed by a quote, which would end a plain raw string early.
        QQuickItem* tabs = rig.create(QByteArray(R"qml(
import QtQuick
import "main"
TopTabs { width: 500; labels: ["My plugins (1)", "Catalogue"]; currentIndex: )qml") + QByteArray::number(current) +
                                      "; alignStart: " + (alignStart ? "true" : "false") + " }");
        QVERIFY(tabs);
        QQuickItem* underline = rig.item(u"topTabsUnderline"_s);
        // Waits for the first layout, so that the width remembered next is the one of the old
        // label.
        QTRY_COMPARE_WITH_TIMEOUT(underline->width(), rig.items(u"topTab"_s).at(current)->width(), waitMs);
        const double before = underline->width();
        // The number of labels stays 2 and so does the index, so neither tells the underline that
        // anything has changed; it has to notice the rebuilt tabs.
        tabs->setProperty("labels", QStringList{u"My plugins"_s, u"Catalogue"_s});
        QTRY_COMPARE_WITH_TIMEOUT(rig.items(u"topTab"_s).size(), 2, waitMs);
        // Fetched after the change, as the items made for the old labels may be gone.
        QQuickItem* tab = rig.items(u"topTab"_s).at(current);
        QTRY_VERIFY_WITH_TIMEOUT(tab->property("text").toString() != QString(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(underline->width(), tab->width(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(underline->x(), tab->x(), waitMs);
        QVERIFY(underline->isVisible());
        // Only the first label became shorter. For the second tab the width stays as it was and
        // its position is what can move.
        if (current == 0) QVERIFY(underline->width() < before);
    }

    // ---- Page header and fade

    void pageHeaderHeight_data() {
        QTest::addColumn<bool>("picture");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("action");
        QTest::addColumn<double>("height");
        // The title takes 80, a subtitle adds 27 and an action 40, so both together give 147. The
        // picture row is 150 high, and the texts fit beside it without making it taller.
        QTest::newRow("title only") << false << QString() << QString() << 80.0;
        QTest::newRow("subtitle") << false << u"12 tracks"_s << QString() << 107.0;
        QTest::newRow("action") << false << QString() << u"Play"_s << 120.0;
        QTest::newRow("subtitle and action") << false << u"12 tracks"_s << u"Play"_s << 147.0;
        QTest::newRow("picture") << true << QString() << QString() << 150.0;
        QTest::newRow("picture, subtitle and action") << true << u"x"_s << u"Play"_s << 150.0;
    }
    void pageHeaderHeight() {
        QFETCH(bool, picture);
        QFETCH(QString, subtitle);
        QFETCH(QString, action);
        QFETCH(double, height);
        WindowRig rig;
        QVERIFY(rig.start({700, 900}));
        QQuickItem* header = rig.create(R"(
import QtQuick
import "main"
PageHeader { width: 600; title: "__favourites__" })");
        QVERIFY(header);
        // Set after creation, so the heights have to follow through bindings and not be worked out
        // once.
        header->setProperty("hasPicture", picture);
        header->setProperty("subtitle", subtitle);
        header->setProperty("actionText", action);
        QCOMPARE(header->property("contentHeight").toDouble(), height);
        // 22 is added in every case and 18 more under a picture: the bare title gives 102 and the
        // picture 190.
        QCOMPARE(header->implicitHeight(), 22 + height + (picture ? 18 : 0));
        // The stored title is a marker for a built-in list, and the header shows its readable name
        // instead.
        QCOMPARE(rig.item(u"pageHeaderTitle"_s)->property("text").toString(), u"Favourites"_s);
        QCOMPARE(rig.item(u"pageHeaderAction"_s)->isVisible(), !action.isEmpty());
    }

    // The fade from the collapsed size to 0.24; in a low window the collapsed size lies above the
    // fade end and the bar stays shown at rest.
    void tabBarFade_data() {
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("shown");
        QTest::newRow("at start") << 0.14 << 0.14 << 1.0 << true;
        // The value falls in a straight line: (0.24 - 0.19) / (0.24 - 0.14) = 0.5.
        QTest::newRow("middle") << 0.19 << 0.14 << 0.5 << true;
        QTest::newRow("at end") << 0.24 << 0.14 << 0.0 << false;
        QTest::newRow("past end") << 0.8 << 0.14 << 0.0 << false;
        // 700 x 400: (69 + 46) / 400.
        QTest::newRow("700x400 at rest") << 0.2875 << 0.2875 << 1.0 << true;
        // Here the start lies above the end, so the straight-line formula would give (0.24 - 0.5)
        // / (0.24 - 0.2875), about 5.5, and a clamp would leave the bar fully shown. It must be
        // hidden once the sheet has been pulled up from its rest size.
        QTest::newRow("700x400 pulled") << 0.5 << 0.2875 << 0.0 << false;
    }
    void tabBarFade() {
        QFETCH(double, size);
        QFETCH(double, start);
        QFETCH(double, value);
        QFETCH(bool, shown);
        WindowRig rig;
        QVERIFY(rig.start({700, 900}));
        QQuickItem* fade = rig.create(R"(
import QtQuick
import "main"
ScrolledOpacityAnimation { width: 100; height: 46; fadeEnd: 0.24; Rectangle { anchors.fill: parent } })");
        QVERIFY(fade);
        fade->setProperty("fadeStart", start);
        fade->setProperty("sheetSize", size);
        QVERIFY(std::abs(fade->property("value").toDouble() - value) < 1e-9);
        QQuickItem* child = fade->childItems().constFirst();
        // At value 0 the child is made invisible as well: an item with opacity 0 would still take
        // clicks in Qt Quick.
        QCOMPARE(child->isVisible(), shown);
        // The opacity is the square of the value, so halfway through the fade it is 0.25 and not
        // 0.5.
        QVERIFY(std::abs(child->opacity() - value * value) < 1e-6);
    }

    // The collapsed sheet's share stays inside (0, 1) whatever the window height.
    void sheetMinSizeIsBounded_data() {
        // The plain quotient of 115 and the free height leaves the range in four of these rows:
        // 115 gives 1, 60 gives about 1.9, zero gives infinity and an infinite height gives 0.
        QTest::addColumn<double>("free");
        QTest::newRow("1000") << 1000.0;
        QTest::newRow("400") << 400.0;
        QTest::newRow("exactly the bar") << 115.0;
        QTest::newRow("lower than the bar") << 60.0;
        QTest::newRow("zero") << 0.0;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
    }
    void sheetMinSizeIsBounded() {
        QFETCH(double, free);
        const double size = MainLayout::sheetMinSize(115, free);
        QVERIFY(size > 0 && size < 1);
        // Where the quotient already lies inside the range it must come through unchanged: 115 /
        // 1000 = 0.115.
        if (free == 1000) QCOMPARE(size, 0.115);
    }
};

QTEST_MAIN(TestMainPages)
#include "tst_main_pages.moc"
