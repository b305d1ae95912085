/*
 * Drives a FocusManagerState with made-up key events and checks which focus state is current,
 * which index moved and which calls reached the outside. FocusRig connects the manager to a
 * KeyboardHandler, a BindingsHandler, a Config and a playback rig over a fake native player, while
 * the app, screen and item taps are fakes that log calls as strings or count them. A key enters
 * through the keyboard's event filter, is matched against the keys the current state has
 * registered, and ends in a handler that moves an index, calls a fake or switches state. Text
 * fields and action lists add a second path: they remember the navigation state they covered, and
 * leaving them must bring that state back. The manager has to be given its item taps and
 * initialised before keys have an effect.
 */
#include "audio/fake_native_player_helpers.h"
#include "logic/Config.h"
#include "logic/GroupItem.h"
#include "logic/KeyboardHandler.h"
#include "logic/bindings/BindingsHandler.h"
#include "logic/bindings/ItemTaps.h"
#include "playback/playback_rig.h"
#include "states/FocusManagerState.h"
#include "states/focus_states/ActionsStatePattern.h"
#include "states/focus_states/BodyNavStatePattern.h"
#include "states/focus_states/FocusLinks.h"
#include "states/focus_states/InputStatePattern.h"
#include "states/focus_states/QueueNavStatePattern.h"
#include "states/focus_states/SidebarNavStatePattern.h"

#include <QKeyEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// A source that shows one music page.
struct PageSource final : StubSource {
    PageSource() : StubSource(QStringLiteral("FsSource"), NavType::tabs) {}
};

// Stands in for the application: tab, back and sidebar calls only leave a line in calls, so a test
// can compare both what was called and in which order.
struct FakeAppState : FocusAppState {
    PageSource source;
    QStringList calls;
    bool canGoBack = false;
    // Added to the four fixed sidebar entries, so the default sidebar has 4 + 2 = 6 entries and
    // its last index is 5.
    int sourceButtons = 2;
    Source* currentSource() const override { return const_cast<PageSource*>(&source); }
    void toPrevTab() override { calls.append("toPrevTab"); }
    void toNextTab() override { calls.append("toNextTab"); }
    void toPrevSearchTab() override { calls.append("toPrevSearchTab"); }
    void toNextSearchTab() override { calls.append("toNextSearchTab"); }
    bool canBack() const override { return canGoBack; }
    bool back() override {
        calls.append("back");
        return false;
    }
    // The list is built anew on every call, so a change to sourceButtons shows the next time it is
    // asked for. The lambdas hold a bare pointer to this object and must not outlive it; the index
    // is captured by value so that each tap logs its own position.
    QList<std::function<void()>> getSidebarButtonOnTaps() const override {
        QList<std::function<void()>> taps;
        auto* self = const_cast<FakeAppState*>(this);
        for (int i = 0; i < 4 + sourceButtons; ++i) taps.append([self, i] { self->calls.append("sidebar " + QString::number(i)); });
        return taps;
    }
};

struct FakeNode : FocusNode {
    bool focused = false;
    std::function<void()> listener;
    bool hasFocus() const override { return focused; }
    void requestFocus() override { setFocus(true); }
    void unfocus() override { setFocus(false); }
    // Focus is stored before the listener runs, because the listener may ask hasFocus() and has to
    // see the new value. Setting the value it already has returns early, so the listener hears
    // real changes only and a repeated request does not enter the Input state twice.
    void setFocus(bool on) {
        if (focused == on) return;
        focused = on;
        if (listener) listener();
    }
};

struct FakeScreen : FocusScreen {
    FakeNode search;
    // Counts closed routes, so a test can tell one close from a second, unwanted one.
    int closedRoutes = 0;
    void closeTopRoute() override { ++closedRoutes; }
    FocusNode* searchFocusNode() const override { return const_cast<FakeNode*>(&search); }
};

// Logs the taps that reach the item layer. QCoro tasks start eagerly and these bodies do not
// suspend, so the log line is there as soon as the call returns and tests need no event loop.
struct FakeTaps : ItemTaps {
    QStringList calls;
    QCoro::Task<> onItemTapHandler(int index, int sectionId) override {
        calls.append(QStringLiteral("tap %1 in %2").arg(index).arg(sectionId));
        co_return;
    }
    QCoro::Task<> showItemDialog(int index, ItemPtr item, int sectionIndex) override {
        calls.append(QStringLiteral("dialog %1 %2 %3").arg(index).arg(item ? item->title() : "-").arg(sectionIndex));
        co_return;
    }
    QCoro::Task<> showCurrItemDialog(MusicItemPtr track) override {
        calls.append(QStringLiteral("current ") + (track ? track->title() : "-"));
        co_return;
    }
};

// Builds n items with ids g0, g1 and so on and titles "Group 0", "Group 1" and so on; n = 0 gives
// the empty list used for the out-of-bounds checks.
ItemList groups(int n) {
    ItemList list;
    for (int i = 0; i < n; ++i)
        list.append(std::make_shared<GroupItem>(
            GroupItem::Fields{.id = QStringLiteral("g%1").arg(i), .title = QStringLiteral("Group %1").arg(i)}));
    return list;
}

// Member order matters here. native comes before playbackRig, which takes its platform, and dir
// and keyboard come before bindings, which uses both. focus is last and so is destroyed first,
// while the app, screen, taps and bindings it was given still exist.
struct FocusRig {
    TempXdg xdg;
    QTemporaryDir dir;
    std::unique_ptr<FakeNativePlayer> native = std::make_unique<FakeNativePlayer>();
    playback_test::Rig playbackRig{native->platform()};
    Config config;
    KeyboardHandler keyboard;
    BindingsHandler bindings{dir.path() + "/keyMappings.json", keyboard};
    FakeAppState app;
    FakeScreen screen;
    FakeTaps taps;
    SectionDescrPtr section;
    std::unique_ptr<FocusManagerState> focus;

    // The page is put in the source before the manager is made, and taps and the search listener
    // are attached before init(), so the body list and its callbacks are complete when BodyNav
    // becomes current.
    explicit FocusRig(int bodyItems = 10) {
        section = std::make_shared<SectionDescr>(-1, groups(bodyItems));
        app.source.page = std::make_shared<MusicPageDescr>("Tracks", QList<SectionDescrPtr>{section});
        focus = std::make_unique<FocusManagerState>(app, *playbackRig.playback, config, bindings, screen);
        focus->setItemTaps(&taps);
        // Closes the loop between field and manager: requestFocus() on the fake field now reports
        // to the manager, which answers by entering or leaving Input.
        screen.search.listener = focus->getInputFocusListener(&screen.search);
        focus->init();
    }
    // Sends one event straight to the filter, without a window. The filter must return false,
    // meaning the event still goes on to its target even when a binding answered it. QVERIFY here
    // returns from this helper only; the calling test is marked failed but carries on.
    void key(QEvent::Type type, int key, Qt::KeyboardModifiers mods, bool repeat = false) {
        QKeyEvent event(type, key, mods, QString(), repeat);
        QObject target;
        QVERIFY(!keyboard.eventFilter(&target, &event));
    }
    // A press and its release.
    void click(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        key(QEvent::KeyPress, k, mods);
        key(QEvent::KeyRelease, k, mods);
    }
    QString state() const { return focus->stateName(); }
    BodyNavStatePattern& body() { return *focus->bodyNavState(); }
};

// Makes an action that logs its text and then closes the list as a real menu entry would. The log
// is captured by reference and must outlive the action; closeActions may be empty, since some
// tests pass no dialog functions, so it is checked before the call.
ItemAction action(const QString& text, QStringList& log) {
    return ItemAction{text,
                      [&log, text](const DialogFuncs& funcs) -> QCoro::Task<> {
                          log.append(text);
                          if (funcs.closeActions) funcs.closeActions();
                          co_return;
                      },
                      IconName::plus};
}
} // namespace

// Each test builds its own rig, so no focus state, index or key mapping carries over from one to
// the next. A slot ending in _data supplies the rows for the slot of the same name, which then
// runs once per row.
class TestFocus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Only the keys of the current state are registered. J is there because BodyNav uses it on
    // press, "/" is there for the release alone, and Escape is missing because it belongs to
    // Input, which is not current yet.
    void initMakesBodyCurrent() {
        FocusRig rig;
        QCOMPARE(rig.state(), QStringLiteral("BodyNav"));
        QVERIFY(rig.keyboard.isRegistered("[down] J"));
        QVERIFY(rig.keyboard.isRegistered("[up] /"));
        QVERIFY(!rig.keyboard.isRegistered("[down] /"));
        QVERIFY(!rig.keyboard.isRegistered("[down] Escape"));
        // Every state's binding took its keys, each under its full name.
        QVERIFY(rig.bindings.binding("QueueNav.toggle_playback"));
        QVERIFY(rig.bindings.binding("Actions.choose"));
        QVERIFY(rig.bindings.binding("Input.next_suggestion"));
        // Actions has no back binding, so looking one up has to give null.
        QVERIFY(!rig.bindings.binding("Actions.back"));
    }

    // Compares the full names in order, so adding, dropping or moving a binding fails here. The
    // playback actions close the lists of the three navigation states and are absent from Input
    // and Actions, where those keys must stay free.
    void bindingsOfEachStateInOrder() {
        FocusRig rig;
        const auto names = [](const KeyboardStateBase& state) {
            QStringList list;
            for (const KeyBindingPtr& b : state.keyBindings) list.append(b->name);
            return list;
        };
        const QStringList playbackKeys{"toggle_playback", "play_prev", "play_next", "shuffle", "toggle_repeat",
                                       "show_current_item_dialog"};
        const auto prefixed = [](const QString& ns, const QStringList& actions) {
            QStringList list;
            for (const QString& a : actions) list.append(ns + "." + a);
            return list;
        };
        QCOMPARE(names(rig.body()), prefixed("BodyNav", QStringList{"choose", "focus_left_pane", "focus_right_pane",
                                                                    "to_prev_tab", "to_next_tab", "back",
                                                                    "show_item_dialog", "focus_search", "focus_up",
                                                                    "focus_down", "to_bottom", "to_top"} + playbackKeys));
        QCOMPARE(names(*rig.focus->queueNavState()),
                 prefixed("QueueNav", QStringList{"choose", "focus_left_pane", "show_item_dialog", "focus_search",
                                                  "focus_up", "focus_down", "to_bottom", "to_top"} + playbackKeys));
        QCOMPARE(names(*rig.focus->sidebarNavState()),
                 prefixed("SidebarNav", QStringList{"choose", "focus_right_pane", "focus_search", "back", "focus_up",
                                                    "focus_down", "to_bottom", "to_top"} + playbackKeys));
        QCOMPARE(names(*rig.focus->inputState()), prefixed("Input", {"unfocus", "prev_suggestion", "next_suggestion"}));
        QCOMPARE(names(*rig.focus->actionsState()),
                 prefixed("Actions", {"choose", "focus_up", "focus_down", "to_bottom", "to_top"}));
    }

    void bodyMovesAndChooses() {
        FocusRig rig;
        QSignalSpy changed(rig.focus.get(), &FocusManagerState::changed);
        rig.click(Qt::Key_J);
        // An auto-repeated press with no release in between. It must move the focus like a fresh
        // press: 0 to 1 from the click, then 1 to 2 here, with one changed signal for each move.
        rig.key(QEvent::KeyPress, Qt::Key_J, Qt::NoModifier, true);
        QCOMPARE(rig.focus->bodyIndex(), 2);
        QCOMPARE(changed.size(), 2);
        // Shift+G goes to the last of the ten items, index 9, while G without Shift is a different
        // key.
        rig.click(Qt::Key_G, Qt::ShiftModifier);
        QCOMPARE(rig.focus->bodyIndex(), 9);
        rig.click(Qt::Key_Return);
        rig.click(Qt::Key_I);
        // The two calls differ in their last argument: a tap passes the section's id, the dialog
        // passes the section's position in the page, which is 0 for the only section.
        QCOMPARE(rig.taps.calls, (QStringList{QStringLiteral("tap 9 in %1").arg(rig.section->id), QStringLiteral("dialog 9 Group 9 0")}));
        QCOMPARE(rig.state(), QStringLiteral("BodyNav"));
    }

    // Each row lists what H, L and Ctrl+Tab should call, in that order. Both L and Ctrl+Tab mean
    // the next tab, hence the doubled last entry, and a source without tabs must produce no call.
    void bodyTabsFollowTheSourceNavType_data() {
        QTest::addColumn<int>("nav");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("tabs") << int(NavType::tabs) << QStringList{"toPrevTab", "toNextTab", "toNextTab"};
        QTest::newRow("search tabs") << int(NavType::searchTabs)
                                     << QStringList{"toPrevSearchTab", "toNextSearchTab", "toNextSearchTab"};
        QTest::newRow("none") << int(NavType::none) << QStringList{};
    }
    void bodyTabsFollowTheSourceNavType() {
        QFETCH(int, nav);
        QFETCH(QStringList, calls);
        FocusRig rig;
        // Changed after the rig has run init(), so the navigation type has to be read when the key
        // is pressed and not remembered from the start.
        rig.app.source.nav = NavType(nav);
        rig.click(Qt::Key_H);
        rig.click(Qt::Key_L);
        rig.click(Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(rig.app.calls, calls);
    }

    // The first Ctrl+O finds canBack() false and leaves no call; the second, after the flag is
    // set, leaves one. The question is therefore asked at each press.
    void backOnlyWhenItCan() {
        FocusRig rig;
        rig.click(Qt::Key_O, Qt::ControlModifier);
        rig.app.canGoBack = true;
        rig.click(Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(rig.app.calls, QStringList{"back"});
    }

    // Walks from body to sidebar and back. After entry 1 is chosen, Ctrl+L and "/" do nothing;
    // after entry 5, one of the source's own buttons, Ctrl+L reaches the body again. What was
    // chosen last in the sidebar thus decides whether there is a body to go to.
    void sidebarNavigation() {
        FocusRig rig;
        rig.click(Qt::Key_H, Qt::ControlModifier);
        QCOMPARE(rig.state(), QStringLiteral("SidebarNav"));
        rig.click(Qt::Key_J);
        QCOMPARE(rig.focus->sidebarIndex(), 1);
        QCOMPARE(rig.focus->bodyIndex(), 0); // J moved the sidebar only
        rig.click(Qt::Key_Return);
        QCOMPARE(rig.app.calls, QStringList{"sidebar 1"});
        // A page was opened: no body to move to, no search field.
        rig.click(Qt::Key_L, Qt::ControlModifier);
        rig.click(Qt::Key_Slash);
        QCOMPARE(rig.state(), QStringLiteral("SidebarNav"));
        QVERIFY(!rig.screen.search.focused);
        // Six entries give 5 as the bottom index, which the next tap confirms.
        rig.click(Qt::Key_G, Qt::ShiftModifier);
        rig.click(Qt::Key_Return);
        QCOMPARE(rig.app.calls.last(), QStringLiteral("sidebar 5"));
        rig.click(Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(rig.state(), QStringLiteral("BodyNav"));
    }

    // A missing setting counts as an open panel, so only an explicit false keeps Ctrl+L in the
    // body.
    void rightPanelSetting_data() {
        QTest::addColumn<Json>("setting");
        QTest::addColumn<QString>("state");
        QTest::newRow("absent") << Json() << "QueueNav";
        QTest::newRow("true") << Json(true) << "QueueNav";
        QTest::newRow("false") << Json(false) << "BodyNav";
    }
    void rightPanelSetting() {
        QFETCH(Json, setting);
        QFETCH(QString, state);
        FocusRig rig;
        if (!setting.is_null()) rig.config.properties["isRightPanelOpen"] = setting;
        // No track is loaded, yet QueueNav is still entered: the setting decides, not the length
        // of the queue.
        rig.click(Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(rig.state(), state);
    }

    // Two presses of J take the queue focus from 0 to 2, and Return makes that track current and
    // starts it.
    void queuePlaysTheFocusedItem() {
        FocusRig rig;
        rig.playbackRig.load(3);
        rig.click(Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(rig.state(), QStringLiteral("QueueNav"));
        rig.click(Qt::Key_J);
        rig.click(Qt::Key_J);
        QSignalSpy index(rig.playbackRig.playback.get(), &Playback::currentIndexChanged);
        rig.click(Qt::Key_Return);
        // The signal may already have come during the key press. The size is tested first because
        // wait() looks for a further emission and would run to its timeout after one that has
        // passed.
        QVERIFY(index.size() > 0 || index.wait(5000));
        QCOMPARE(index.first().first().toInt(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(rig.playbackRig.state(), PlayState::playing, 5000);
        rig.click(Qt::Key_I);
        // The title of the third loaded track is "2", and -1 is passed as the section because a
        // queue entry belongs to no page section.
        QCOMPARE(rig.taps.calls, QStringList{"dialog 2 2 -1"});
        rig.click(Qt::Key_H, Qt::ControlModifier);
        QCOMPARE(rig.state(), QStringLiteral("BodyNav"));
    }

    void emptyListsDoNothingButWarn() {
        FocusRig rig(0);
        StdoutCapture out;
        rig.click(Qt::Key_I);
        rig.click(Qt::Key_Return);
        rig.click(Qt::Key_L, Qt::ControlModifier);
        rig.click(Qt::Key_Return);
        QVERIFY(rig.taps.calls.isEmpty());
        QVERIFY(out.take().contains("WARNING: Index is out of bounds - index=0, length=0"));
        QCOMPARE(rig.playbackRig.playback->queue().currentIdx, -1);
    }

    // A page of another kind replaces the music page while the body is current. The list length
    // then counts as 0: Return taps nothing and J leaves the index at -1, so code that reads
    // bodyIndex() must allow for a negative value.
    void bodyWithoutAMusicPageCountsAsEmpty() {
        FocusRig rig;
        rig.app.source.page = std::make_shared<ControlsPageDescr>(Json::array(), "Controls");
        rig.click(Qt::Key_Return);
        rig.click(Qt::Key_J);
        QVERIFY(rig.taps.calls.isEmpty());
        QCOMPARE(rig.focus->bodyIndex(), -1);
    }

    // While the field has focus, BodyNav's keys are off, so the J typed there leaves the body
    // index at 0. After Escape the field is released, BodyNav is back, and the same key moves the
    // index to 1.
    void searchThenTypingThenEscape() {
        FocusRig rig;
        rig.key(QEvent::KeyPress, Qt::Key_Slash, Qt::NoModifier);
        QVERIFY(!rig.screen.search.focused); // on release only
        rig.key(QEvent::KeyRelease, Qt::Key_Slash, Qt::NoModifier);
        QVERIFY(rig.screen.search.focused);
        QCOMPARE(rig.state(), QStringLiteral("Input"));
        rig.click(Qt::Key_J);
        QCOMPARE(rig.focus->bodyIndex(), 0);
        rig.click(Qt::Key_Escape);
        QVERIFY(!rig.screen.search.focused);
        QCOMPARE(rig.state(), QStringLiteral("BodyNav"));
        rig.click(Qt::Key_J);
        QCOMPARE(rig.focus->bodyIndex(), 1);
    }

    // Replaces a handler while Input is already current. activate() comes after the assignment so
    // that the key is registered with the new handler in place.
    void suggestionKeysCanBeReplaced() {
        FocusRig rig;
        rig.screen.search.requestFocus();
        QStringList got;
        KeyBindingPtr next = rig.bindings.binding("Input.next_suggestion");
        next->handler = [&got]() -> KeyboardStateBase* {
            got.append("next");
            return nullptr;
        };
        next->activate();
        rig.click(Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(got, QStringList{"next"});
    }

    void fieldToFieldKeepsTheNavigationState_data() {
        QTest::addColumn<bool>("gainFirst");
        QTest::newRow("loss then gain") << false;
        QTest::newRow("gain then loss") << true;
    }
    // Toolkits may report the new field's gain before or after the old field's loss, so both
    // orders are tried. In the first, the late loss must not leave Input while the other field has
    // focus; in both, prevState must remain SidebarNav. Were Input recorded as its own previous
    // state, Escape could not lead back to the sidebar.
    void fieldToFieldKeepsTheNavigationState() {
        QFETCH(bool, gainFirst);
        FocusRig rig;
        FakeNode other;
        other.listener = rig.focus->getInputFocusListener(&other);
        rig.click(Qt::Key_H, Qt::ControlModifier);
        rig.screen.search.requestFocus();
        QCOMPARE(rig.state(), QStringLiteral("Input"));
        if (gainFirst) {
            other.setFocus(true);
            rig.screen.search.setFocus(false);
        } else {
            rig.screen.search.setFocus(false);
            other.setFocus(true);
        }
        QCOMPARE(rig.state(), QStringLiteral("Input"));
        QCOMPARE(rig.focus->inputState()->prevState, rig.focus->sidebarNavState());
        rig.click(Qt::Key_Escape);
        QCOMPARE(rig.state(), QStringLiteral("SidebarNav"));
    }

    void actionListRoundTrip() {
        FocusRig rig;
        rig.click(Qt::Key_L, Qt::ControlModifier);
        QStringList ran;
        int closed = 0;
        DialogFuncs funcs;
        // Choosing an action calls this, so the list is closed from inside the handler that is
        // still running.
        funcs.closeActions = [&rig] { rig.focus->unfocusActions(); };
        // The state is entered first and its entries arrive through update(), so Actions has to
        // cope with a moment in which it has no list.
        rig.focus->focusActions();
        rig.focus->actionsState()->update({action("a", ran), action("b", ran), action("c", ran)}, funcs,
                                          [&closed] { ++closed; });
        QCOMPARE(rig.state(), QStringLiteral("Actions"));
        QCOMPARE(rig.focus->actionsIndex(), 0);
        rig.click(Qt::Key_J);
        rig.click(Qt::Key_J);
        // J, J, K moves 0 to 1 to 2 to 1, so Return runs "b". The queue index stays at 0, since
        // the keys under the list are off while it is open.
        rig.click(Qt::Key_K);
        QCOMPARE(rig.focus->actionsIndex(), 1);
        QCOMPARE(rig.focus->queueIndex(), 0);
        rig.click(Qt::Key_Return);
        QCOMPARE(ran, QStringList{"b"});
        QCOMPARE(rig.state(), QStringLiteral("QueueNav"));
        // The choice closes one route and runs the closed callback once, and the later dismissal
        // must add to neither count.
        QCOMPARE(rig.screen.closedRoutes, 1);
        QCOMPARE(closed, 1);
        // The menu's own dismissal comes after: no other route is closed.
        rig.focus->unfocusActions();
        QCOMPARE(rig.screen.closedRoutes, 1);
        QCOMPARE(closed, 1);
        QCOMPARE(rig.state(), QStringLiteral("QueueNav"));
    }

    // The second focusActions() comes while Actions is current and must not record Actions as the
    // state to return to. The first list's closed callback runs when update() replaces it, the
    // second's when the list is dismissed, so each list hears of its end once.
    void listOpenedOverAnOpenListKeepsThePreviousState() {
        FocusRig rig;
        QStringList ran;
        QStringList closed;
        rig.click(Qt::Key_H, Qt::ControlModifier);
        rig.focus->focusActions();
        rig.focus->actionsState()->update({action("a", ran)}, {}, [&] { closed.append("first"); });
        rig.focus->focusActions();
        rig.focus->actionsState()->update({action("b", ran)}, {}, [&] { closed.append("second"); });
        QCOMPARE(closed, QStringList{"first"});
        rig.focus->unfocusActions();
        QCOMPARE(rig.state(), QStringLiteral("SidebarNav"));
        QCOMPARE(closed, (QStringList{"first", "second"}));
    }

    // A route is closed only once a list has been handed over with update(). Entering Actions
    // alone does not count, since nothing has been shown on top of the screen yet.
    void unfocusActionsWithoutAListClosesNothing() {
        FocusRig rig;
        rig.focus->unfocusActions();
        QCOMPARE(rig.screen.closedRoutes, 0);
        QCOMPARE(rig.state(), QStringLiteral("BodyNav"));
        // Focused, but the list never came: back out without closing someone else's route.
        rig.focus->focusActions();
        rig.focus->unfocusActions();
        QCOMPARE(rig.screen.closedRoutes, 0);
        QCOMPARE(rig.state(), QStringLiteral("BodyNav"));
    }

    // The list is opened from Input, but the field loses its focus while the list is up. Returning
    // to Input would leave typing keys active with no field focused, so dismissal goes to the
    // state before it, BodyNav.
    void actionListFromATextFieldReturnsPastIt() {
        FocusRig rig;
        QStringList ran;
        rig.screen.search.requestFocus();
        rig.focus->focusActions();
        rig.focus->actionsState()->update({action("a", ran)}, {}, {});
        rig.screen.search.setFocus(false); // the menu took the input focus
        QCOMPARE(rig.state(), QStringLiteral("Actions"));
        rig.focus->unfocusActions();
        QCOMPARE(rig.state(), QStringLiteral("BodyNav"));
    }

    // The running handler swaps out the list that holds it and then still uses its captured
    // references to log "r done". Choosing must therefore keep the action alive by itself until
    // the handler is done, not merely point into the list.
    void chooseRunsAHandlerThatReplacesTheList() {
        FocusRig rig;
        QStringList ran;
        const ItemAction replacing{"r",
                                   [&rig, &ran](const DialogFuncs&) -> QCoro::Task<> {
                                       rig.focus->actionsState()->update({action("x", ran)}, {}, {});
                                       ran.append("r done");
                                       co_return;
                                   },
                                   IconName::plus};
        rig.focus->focusActions();
        rig.focus->actionsState()->update({replacing}, {}, {});
        rig.click(Qt::Key_Return);
        QCOMPARE(ran, QStringList{"r done"});
    }

    void restoresTheBodyIndexOnce() {
        FocusRig rig;
        rig.focus->restoreBodyIndex = true;
        // With the flag set, the index is worked out from the argument, and 300 gives 5. That call
        // also clears the flag: after J the same argument returns the stored 5 + 1 = 6, where a
        // second restore would have put it back to 5.
        QCOMPARE(rig.body().calcIndex(300), 5);
        rig.click(Qt::Key_J);
        QCOMPARE(rig.body().calcIndex(300), 6);
        rig.focus->restoreBodyIndex = true;
        // NaN cannot be converted to an integer with a defined result in C++, so it has to be
        // caught first and falls back to 0.
        QCOMPARE(rig.body().calcIndex(std::numeric_limits<double>::quiet_NaN()), 0);
    }

    void scrollEndMovesTheFocus() {
        // Twenty items are needed because the expected index 11 would lie beyond the default ten.
        FocusRig rig(20);
        QSignalSpy changed(rig.focus.get(), &FocusManagerState::changed);
        rig.body().putFocusInScrollU({68, 680, 340});
        QCOMPARE(rig.focus->bodyIndex(), 11);
        // The same values give the same index 11, and a move to where the focus already is must
        // not emit changed again.
        rig.body().putFocusInScrollU({68, 680, 340});
        QCOMPARE(changed.size(), 1);
    }

    // A click does three things at once: it makes SidebarNav current, sets the index and runs the
    // tap. Index 99 lies outside the six entries and must run none.
    void sidebarClicks() {
        FocusRig rig;
        rig.focus->onSidebarClick(4);
        QCOMPARE(rig.state(), QStringLiteral("SidebarNav"));
        QCOMPARE(rig.focus->sidebarIndex(), 4);
        QCOMPARE(rig.app.calls, QStringList{"sidebar 4"});
        rig.focus->onSidebarClick(99);
        QCOMPARE(rig.app.calls.size(), 1);
        rig.focus->focusBody();
        QCOMPARE(rig.state(), QStringLiteral("BodyNav"));
    }

    // Builds the parts by hand because FocusRig calls init() itself. Before that call a sidebar
    // click still runs its tap, while the focus calls and the field listener must return without
    // entering a state or registering a key. focus is declared last so that it goes before the
    // objects it refers to.
    void beforeInit() {
        TempXdg xdg;
        QTemporaryDir dir;
        FakeNativePlayer native;
        playback_test::Rig playbackRig{native.platform()};
        Config config;
        KeyboardHandler keyboard;
        BindingsHandler bindings{dir.path() + "/keyMappings.json", keyboard};
        FakeAppState app;
        FakeScreen screen;
        FocusManagerState focus(app, *playbackRig.playback, config, bindings, screen);
        focus.onSidebarClick(2);
        focus.focusBody();
        focus.unfocusActions();
        focus.getInputFocusListener(&screen.search)();
        QCOMPARE(app.calls, QStringList{"sidebar 2"});
        QCOMPARE(focus.stateName(), QString());
        QCOMPARE(keyboard.handlersCount(), 0);
    }

    // These keys are pressed from BodyNav but act on playback. Toggling with nothing loaded only
    // logs a line, and R takes the repeat mode to repeatAll.
    void playbackKeys() {
        FocusRig rig;
        StdoutCapture out;
        rig.click(Qt::Key_T);
        QVERIFY(out.take().contains("Idle toggle"));
        rig.click(Qt::Key_R);
        QCOMPARE(rig.playbackRig.playback->queue().repeat, RepeatState::repeatAll);
        // Idle: nothing to go to or shuffle.
        rig.playbackRig.load(3);
        rig.playbackRig.playback->setCurrIdx(1);
        rig.click(Qt::Key_I, Qt::ShiftModifier);
        QCOMPARE(rig.taps.calls, QStringList{"current 1"});
        rig.click(Qt::Key_N);
        rig.click(Qt::Key_S);
        QCOMPARE(rig.playbackRig.playback->queue().currentIdx, 1);
        QVERIFY(!rig.native->methods().contains("resume"));
    }

    // Every action bound to Y with one set of modifiers answers Y with exactly those held, in its
    // focus states and for the event kind it answers (focus_search on the release), whichever key
    // the user lets go first; Y with other modifiers, or none, leaves it alone.
    void everyActionKeepsItsModifiers_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("bound");
        const QList<std::pair<const char*, Qt::KeyboardModifiers>> mods{
            {"plain", Qt::NoModifier}, {"ctrl", Qt::ControlModifier}, {"shift", Qt::ShiftModifier},
            {"ctrl shift", Qt::ControlModifier | Qt::ShiftModifier}};
        const Json defaults = BindingsHandler::defaultMappings();
        for (auto entry = defaults.begin(); entry != defaults.end(); ++entry)
            for (const auto& [name, m] : mods)
                QTest::newRow((entry.key() + " " + name).c_str()) << QString::fromStdString(entry.key()) << int(m);
    }
    void everyActionKeepsItsModifiers() {
        QFETCH(QString, action);
        QFETCH(int, bound);
        FocusRig rig;
        QString keyString = "Y";
        if (bound & Qt::ShiftModifier) keyString.prepend("<Shift>-");
        // Shift is put in front before Ctrl is, so with both the string reads <Ctrl>-<Shift>-Y.
        if (bound & Qt::ControlModifier) keyString.prepend("<Ctrl>-");
        // The action's keys become that one, as the key-bindings page leaves them.
        const KeyBindingList ofAction = rig.bindings._findKeyBindings(action);
        QVERIFY(!ofAction.isEmpty());
        // Held as its own list, so the loop below does not walk the binding's keys while
        // removeMapping is taking them away.
        const QStringList defaults = ofAction.first()->keys;
        for (const QString& key : defaults) rig.bindings.removeMapping(action, key);
        rig.bindings.addMapping(action, keyString);
        int fired = 0;
        // The real handlers would switch states or move indexes halfway through the sweep. A
        // counter keeps the binding under test active for all the strokes.
        for (const KeyBindingPtr& binding : ofAction) binding->handler = [&fired]() -> KeyboardStateBase* {
            ++fired;
            return nullptr;
        };
        const QList<Qt::KeyboardModifiers> pressed{Qt::NoModifier, Qt::ControlModifier, Qt::ShiftModifier,
                                                   Qt::ControlModifier | Qt::ShiftModifier};
        for (const KeyBindingPtr& binding : ofAction) {
            const QString nameSpace = binding->name.section('.', 0, 0);
            // Every state is switched off first, leaving only the one whose binding is tested.
            // Otherwise a sibling binding of the same action could answer the same key and spoil
            // the count.
            for (const char* state : {"BodyNav", "QueueNav", "SidebarNav", "Input", "Actions"}) rig.bindings.deactivate(state);
            rig.bindings.activate(nameSpace);
            for (const Qt::KeyboardModifiers mods : pressed) {
                for (const bool modifiersFirst : {false, true}) {
                    const QString context = QStringLiteral("%1 with 0x%2, %3 let go first")
                                                .arg(binding->name)
                                                .arg(int(mods), 0, 16)
                                                .arg(modifiersFirst ? "modifiers" : "Y");
                    fired = 0;
                    // Tracks the modifiers down at each step, as a keyboard would report them.
                    // With Ctrl and Shift let go first the events are: Ctrl down, Shift down, Y
                    // down with both, Ctrl up with Shift left, Shift up with none, Y up with none.
                    Qt::KeyboardModifiers held;
                    const QList<std::pair<Qt::Key, Qt::KeyboardModifier>> modifierKeys{
                        {Qt::Key_Control, Qt::ControlModifier}, {Qt::Key_Shift, Qt::ShiftModifier}};
                    for (const auto& [key, flag] : modifierKeys) {
                        if (!(mods & flag)) continue;
                        held |= flag;
                        rig.key(QEvent::KeyPress, key, held);
                    }
                    rig.key(QEvent::KeyPress, Qt::Key_Y, held);
                    if (!modifiersFirst) rig.key(QEvent::KeyRelease, Qt::Key_Y, held);
                    for (const auto& [key, flag] : modifierKeys) {
                        if (!(held & flag)) continue;
                        held &= ~flag;
                        rig.key(QEvent::KeyRelease, key, held);
                    }
                    // This release carries no modifiers any more. An action that answers on
                    // release, such as focus_search, still has to fire, so the match must rest on
                    // what was held when Y went down.
                    if (modifiersFirst) rig.key(QEvent::KeyRelease, Qt::Key_Y, held);
                    // Of the eight strokes for a binding, four modifier sets in two release
                    // orders, only the two with the bound set may fire, and each of them exactly
                    // once.
                    QVERIFY2(fired == (int(mods) == bound ? 1 : 0), qPrintable(context + QStringLiteral(": fired %1").arg(fired)));
                }
            }
        }
    }

    // Ctrl+J added to "focus search" focuses the search field, also when Control is let go
    // first; the plain "/" does not answer Ctrl+/.
    void focusSearchWithAModifier_data() {
        QTest::addColumn<bool>("modifierFirst");
        QTest::newRow("J let go first") << false;
        QTest::newRow("Control let go first") << true;
    }
    void focusSearchWithAModifier() {
        QFETCH(bool, modifierFirst);
        FocusRig rig;
        // Adds a second key beside "/", so both the new combination and the old key's refusal of
        // Ctrl can be checked in one test.
        rig.bindings.addMapping("focus_search", "<Ctrl>-J");
        const auto stroke = [&](Qt::Key key) {
            rig.key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
            rig.key(QEvent::KeyPress, key, Qt::ControlModifier);
            if (modifierFirst) {
                rig.key(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
                rig.key(QEvent::KeyRelease, key, Qt::NoModifier);
            } else {
                rig.key(QEvent::KeyRelease, key, Qt::ControlModifier);
                rig.key(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
            }
        };
        // Runs before the Ctrl+J stroke, because once the field has focus the state is Input and
        // the check on "/" would prove nothing.
        stroke(Qt::Key_Slash);
        QVERIFY(!rig.screen.search.focused);
        QCOMPARE(rig.state(), QStringLiteral("BodyNav"));
        stroke(Qt::Key_J);
        QVERIFY(rig.screen.search.focused);
        QCOMPARE(rig.state(), QStringLiteral("Input"));
        // J by itself is still focus_down, so an index of 1 here would mean that the plain binding
        // had answered Ctrl+J too.
        QCOMPARE(rig.focus->bodyIndex(), 0);
    }

    // J is taken from focus_down while BodyNav is current, and it must stop working there at once
    // as well as in the sidebar, which is entered later. The Down key remains mapped, so the
    // sidebar index still reaches 1.
    void remappedKeysReachTheStates() {
        FocusRig rig;
        rig.bindings.removeMapping("focus_down", "J");
        rig.click(Qt::Key_J);
        QCOMPARE(rig.focus->bodyIndex(), 0);
        rig.click(Qt::Key_H, Qt::ControlModifier);
        rig.click(Qt::Key_J);
        QCOMPARE(rig.focus->sidebarIndex(), 0);
        rig.click(Qt::Key_Down);
        QCOMPARE(rig.focus->sidebarIndex(), 1);
    }

    // The keyboard handler outlives the manager here. A handler left registered would call into a
    // destroyed object on the next key, so destruction has to bring the count to zero.
    void goneManagerLeavesNoCallbacks() {
        FocusRig rig;
        rig.focus.reset();
        QCOMPARE(rig.keyboard.handlersCount(), 0);
    }
};

// Supplies main() and the application object. The moc output is included below it because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestFocus)
#include "tst_focus.moc"
