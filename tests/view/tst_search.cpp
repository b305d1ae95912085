// The search field with suggestions: the relevance wrapper and the debouncer, the field's state
// (the 8 entries, the keyboard walk, select and fill), the two suggestion keys and their owner,
// the main window's search box over the current source with the search history, and the real
// field in both layouts. Any QML warning fails the test.
#include "StubSource.h"
#include "logic/Completion.h"
#include "logic/Config.h"
#include "logic/KeyboardHandler.h"
#include "logic/PriorityStorage.h"
#include "logic/slowdown.h"
#include "view/iconsMap.h"
#include "logic/async.h"
#include "logic/lang/EnLang.h"
#include "logic/bindings/BindingsHandler.h"
#include "logic/fs/FsSource.h"
#include "states/AppState.h"
#include "states/AppearanceState.h"
#include "states/FocusManagerState.h"
#include "states/PlaybackState.h"
#include "view/FieldFocusNode.h"
#include "view/SearchAutocomplete.h"
#include "view/SearchHelper.h"
#include "view/window_helpers.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {
constexpr int waitMs = 5000 * sanitizerSlowdown;

Suggestions entries(const QStringList& texts) {
    Suggestions list;
    for (const QString& text : texts) list.append({1, 0, text});
    return list;
}

QStringList textsOf(const Suggestions& list) {
    QStringList texts;
    for (const Suggestion& entry : list) texts.append(entry.text);
    return texts;
}

QStringList numbered(const QString& stem, int count) {
    QStringList texts;
    for (int i = 1; i <= count; ++i) texts.append(stem + QString::number(i));
    return texts;
}

// A getter whose calls wait until the test answers them, in any order it likes; or, with
// `answerAtOnce`, answer at once with `answerFor`.
struct ScriptedGetter {
    struct Call {
        QString text;
        std::shared_ptr<Completion> done = std::make_shared<Completion>();
        std::optional<Suggestions> answer;
    };
    QList<std::shared_ptr<Call>> calls;
    bool answerAtOnce = false;
    std::function<std::optional<Suggestions>(const QString&)> answerFor = [](const QString& text) {
        return std::optional<Suggestions>(entries({text + u" one"_s, text + u" two"_s}));
    };
    bool fail = false;

    SuggestionGetter getter() {
        return [this](QString text) { return run(std::move(text)); };
    }
    QCoro::Task<std::optional<Suggestions>> run(QString text) {
        auto call = std::make_shared<Call>();
        call->text = text;
        calls.append(call);
        if (fail) throw AppException(u"TypeError: suggestions is not a function"_s);
        if (answerAtOnce) co_return answerFor(text);
        auto waiting = Completion::wait(call->done);
        co_await std::move(waiting);
        co_return call->answer;
    }
    void answer(int call, QStringList texts) {
        calls[call]->answer = entries(texts);
        calls[call]->done->complete();
    }
};

struct ScriptedSource final : SuggestionSource {
    explicit ScriptedSource(ScriptedGetter& getter) : _getter(getter.getter()) {}
    SuggestionGetter getter() const override { return _getter; }
    SuggestionGetter _getter;
};

// A field's state over a scripted getter, without keys or a focus node.
struct FieldRig {
    ScriptedGetter getter;
    ScriptedSource source{getter};
    SearchAutocomplete field;
    QSignalSpy replaced{&field, &SearchAutocomplete::textReplaced};
    QSignalSpy submitted{&field, &SearchAutocomplete::submitted};
    explicit FieldRig(SuggestionKeys* keys = nullptr) {
        getter.answerAtOnce = true;
        field.setSource(&source);
        field.setDebounceDelay(0);
        field.setKeys(keys);
        field.componentComplete();
    }
    // Shows the answer for `text`, as a focus gain does.
    bool show(const QString& text) {
        field.onFocus(text);
        const qsizetype before = getter.calls.size();
        return QTest::qWaitFor([&] { return getter.calls.size() > before; }, waitMs) &&
               QTest::qWaitFor([&] { return !field.suggestions().isEmpty(); }, waitMs);
    }
    QString lastReplaced() const { return replaced.isEmpty() ? QString() : replaced.constLast().at(0).toString(); }
};

// Answers a given list of suggestions, searches as told, and records what it was asked.
struct SearchSource final : StubSource {
    explicit SearchSource(QString id = u"FsSource"_s) : StubSource(std::move(id), NavType::tabs) {}
    std::optional<QStringList> suggestions;
    bool searchFails = false;
    QStringList asked;
    QStringList searched;
    QCoro::Task<std::optional<QStringList>> getSuggestionsAsync(QString text) override {
        asked.append(text);
        co_return suggestions;
    }
    QCoro::Task<> searchAsync(QString text) override {
        searched.append(text);
        if (searchFails) throw AppException(u"The plugin has no searchAsync"_s);
        co_return;
    }
};

// The helper of the one search box the window shows.
SearchHelper* helperOf(WindowRig& rig) {
    std::function<SearchHelper*(QQuickItem*)> find = [&](QQuickItem* item) -> SearchHelper* {
        if (auto* helper = item->findChild<SearchHelper*>(u"searchHelper"_s, Qt::FindDirectChildrenOnly)) return helper;
        for (QQuickItem* child : item->childItems())
            if (SearchHelper* helper = find(child)) return helper;
        return nullptr;
    };
    return find(rig.window()->contentItem());
}

SearchAutocomplete* coreOf(QQuickItem* field) {
    QQuickItem* root = field;
    while (root && root->objectName() != u"searchAutocomplete"_s) root = root->parentItem();
    return root ? root->findChild<SearchAutocomplete*>() : nullptr;
}

// Real key presses, one character after the other.
void type(WindowRig& rig, const QString& text) {
    for (const QChar c : text) QTest::keyClick(rig.window(), c.toLatin1());
}

QRectF sceneRect(const QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

bool ready(WindowRig& rig, QSize size);

// The window at `size` with that search history (most recent first) and its search field focused:
// the narrow app bar's box opened by its button, or the wide header's field clicked.
QQuickItem* openSearch(WindowRig& rig, QSize size, const QStringList& history = {}) {
    PriorityStorage& storage = rig.app().appState()->searchSuggestionsStorage();
    for (auto it = history.crbegin(); it != history.crend(); ++it) storage.add(*it);
    if (!ready(rig, size)) return nullptr;
    const bool wide = rig.app().appState()->isWide;
    if (!wide) rig.click(rig.item(u"searchButton"_s));
    QQuickItem* field = rig.item(u"searchField"_s);
    if (!field) return nullptr;
    if (wide) rig.click(field);
    if (!QTest::qWaitFor([field] { return field->hasActiveFocus(); }, waitMs)) return nullptr;
    return field;
}

QStringList shownRows(WindowRig& rig) {
    QStringList texts;
    for (QQuickItem* row : rig.items(u"suggestionRow"_s)) {
        if (row->isVisible()) texts.append(row->property("text").toString());
    }
    return texts;
}

bool listShown(WindowRig& rig) {
    const QQuickItem* list = rig.item(u"suggestionsList"_s);
    return list && list->isVisible();
}

bool ready(WindowRig& rig, QSize size) {
    if (!rig.start(size)) return false;
    AppState& state = *rig.app().appState();
    return QTest::qWaitFor([&] { return state.isInitDone() && state.sourceShowsSearch(); }, waitMs);
}
} // namespace

class TestSearch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    void init() {
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }
    // A test may switch the language; the next one starts in English.
    void cleanup() { setCurrentLang(std::make_shared<EnLang>()); }

    // ---- Relevance and debouncing

    // Calls in the order given, answers in the order given: only the newest call's answer counts.
    void relevantCall_data() {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<int>>("answerOrder");
        QTest::addColumn<int>("kept");
        QTest::newRow("slow ab after abc") << QStringList{u"ab"_s, u"abc"_s} << QList<int>{1, 0} << 1;
        QTest::newRow("ab before abc") << QStringList{u"ab"_s, u"abc"_s} << QList<int>{0, 1} << 1;
        QTest::newRow("same text, older answers first") << QStringList{u"abc"_s, u"abc"_s} << QList<int>{0, 1} << 1;
        QTest::newRow("same text, newer answers first") << QStringList{u"abc"_s, u"abc"_s} << QList<int>{1, 0} << 1;
        QTest::newRow("a lone call") << QStringList{u"rock"_s} << QList<int>{0} << 0;
    }
    void relevantCall() {
        QFETCH(QStringList, texts);
        QFETCH(QList<int>, answerOrder);
        QFETCH(int, kept);
        ScriptedGetter getter;
        const SuggestionGetter relevant = SearchAutocomplete::makeRelevantCall(getter.getter());
        QList<std::optional<std::optional<Suggestions>>> results(texts.size());
        std::vector<QCoro::Task<>> running;
        for (int i = 0; i < texts.size(); ++i) {
            running.push_back([](SuggestionGetter g, QString text, std::optional<std::optional<Suggestions>>* out) -> QCoro::Task<> {
                auto calling = g(std::move(text));
                *out = co_await std::move(calling);
            }(relevant, texts[i], &results[i]));
        }
        QCOMPARE(getter.calls.size(), texts.size());
        for (const int call : answerOrder) {
            getter.answer(call, {u"answer "_s + QString::number(call)});
            QTRY_VERIFY_WITH_TIMEOUT(results[call].has_value(), waitMs);
        }
        for (int i = 0; i < texts.size(); ++i) {
            if (i == kept) QCOMPARE(textsOf(results[i]->value_or(Suggestions{})), QStringList{u"answer "_s + QString::number(i)});
            else QVERIFY2(!results[i]->has_value(), qPrintable(u"call %1 was kept"_s.arg(i)));
        }
    }

    // Three changes within the delay reach the getter once, for the last text; the earlier calls
    // answer none. A getter call that has begun is not cancelled by a later one.
    void debounce_data() {
        QTest::addColumn<int>("delayMs");
        QTest::newRow("300 ms") << 300;
        QTest::newRow("zero: a later turn of the loop") << 0;
    }
    void debounce() {
        QFETCH(int, delayMs);
        ScriptedGetter getter;
        getter.answerAtOnce = true;
        const SuggestionGetter debounced = SearchAutocomplete::debounce(getter.getter(), std::chrono::milliseconds(delayMs));
        QList<std::optional<std::optional<Suggestions>>> results(4);
        const auto call = [&](int i, QString text) {
            return [](SuggestionGetter g, QString t, std::optional<std::optional<Suggestions>>* out) -> QCoro::Task<> {
                auto calling = g(std::move(t));
                *out = co_await std::move(calling);
            }(debounced, std::move(text), &results[i]);
        };
        QElapsedTimer clock;
        clock.start();
        auto a = call(0, u"r"_s);
        auto b = call(1, u"ro"_s);
        auto c = call(2, u"roc"_s);
        QVERIFY(getter.calls.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(results[2].has_value(), waitMs);
        QVERIFY(clock.elapsed() >= delayMs);
        QCOMPARE(getter.calls.size(), 1);
        QCOMPARE(getter.calls[0]->text, u"roc"_s);
        QVERIFY(results[0].has_value() && !results[0]->has_value());
        QVERIFY(results[1].has_value() && !results[1]->has_value());
        QCOMPARE(textsOf(results[2]->value()), (QStringList{u"roc one"_s, u"roc two"_s}));
        // A begun getter call runs to its end when the next call comes.
        getter.answerAtOnce = false;
        auto d = call(3, u"rock"_s);
        QTRY_COMPARE_WITH_TIMEOUT(getter.calls.size(), 2, waitMs);
        results[2].reset();
        auto e = call(2, u"rocks"_s);
        getter.answer(1, {u"rock n roll"_s});
        QTRY_VERIFY_WITH_TIMEOUT(results[3].has_value(), waitMs);
        QCOMPARE(textsOf(results[3]->value_or(Suggestions{})), QStringList{u"rock n roll"_s});
        QTRY_COMPARE_WITH_TIMEOUT(getter.calls.size(), 3, waitMs);
        getter.answer(2, {});
        QTRY_VERIFY_WITH_TIMEOUT(results[2].has_value(), waitMs);
    }

    // ---- The field's state

    // The field keeps the first 8 entries of an answer; an empty answer empties the list, no
    // answer (or a failing getter) leaves it as it was.
    void shownEntries_data() {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<int>("then"); // 0: no answer, 1: an empty list, 2: the getter fails
        QTest::addColumn<QStringList>("shown");
        const QStringList ten = numbered(u"song "_s, 10);
        QTest::newRow("10 strings: the first 8") << ten << 0 << ten.mid(0, 8);
        QTest::newRow("3 strings: all") << numbered(u"a"_s, 3) << 0 << numbered(u"a"_s, 3);
        QTest::newRow("then an empty list") << numbered(u"a"_s, 3) << 1 << QStringList{};
        QTest::newRow("then a failing getter") << numbered(u"a"_s, 3) << 2 << numbered(u"a"_s, 3);
    }
    void shownEntries() {
        QFETCH(QStringList, first);
        QFETCH(int, then);
        QFETCH(QStringList, shown);
        FieldRig rig;
        rig.getter.answerFor = [first](const QString&) { return std::optional<Suggestions>(entries(first)); };
        QVERIFY(rig.show(u"so"_s));
        QCOMPARE(rig.field.count(), qMin<int>(8, first.size()));
        if (then == 1) rig.getter.answerFor = [](const QString&) { return std::optional<Suggestions>(Suggestions{}); };
        if (then == 0) rig.getter.answerFor = [](const QString&) { return std::optional<Suggestions>(); };
        rig.getter.fail = then == 2;
        StdoutCapture log;
        rig.field.onTextEdited(u"son"_s);
        QTRY_COMPARE_WITH_TIMEOUT(rig.getter.calls.size(), 2, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(textsOf(rig.field.suggestions()), shown, waitMs);
        QByteArray logged;
        if (then == 2) QTRY_VERIFY_WITH_TIMEOUT((logged += log.take()).contains("suggestions is not a function"), waitMs);
        QCOMPARE(rig.field.rowCount(), rig.field.count());
    }

    // Next and previous from a highlight; the text follows, the list is not asked again.
    void keyboardWalk_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<bool>("next");
        QTest::addColumn<int>("to");
        QTest::newRow("next from none: the first") << -1 << true << 0;
        QTest::newRow("next from the first") << 0 << true << 1;
        QTest::newRow("next from the last: the first") << 4 << true << 0;
        QTest::newRow("previous from none: the last") << -1 << false << 4;
        QTest::newRow("previous from the first: the last") << 0 << false << 4;
        QTest::newRow("previous from the third") << 2 << false << 1;
    }
    void keyboardWalk() {
        QFETCH(int, from);
        QFETCH(bool, next);
        QFETCH(int, to);
        FieldRig rig;
        rig.getter.answerFor = [](const QString&) { return std::optional<Suggestions>(entries(numbered(u"row "_s, 5))); };
        QVERIFY(rig.show(QString()));
        for (int i = 0; i <= from; ++i) rig.field.nextSuggestion();
        QCOMPARE(rig.field.focusedIdx(), from);
        QSignalSpy rows(&rig.field, &QAbstractItemModel::dataChanged);
        next ? rig.field.nextSuggestion() : rig.field.prevSuggestion();
        QCOMPARE(rig.field.focusedIdx(), to);
        QCOMPARE(rig.lastReplaced(), u"row "_s + QString::number(to + 1));
        QVERIFY(rig.field.data(rig.field.index(to), SearchAutocomplete::HighlightedRole).toBool());
        if (from >= 0) QVERIFY(!rig.field.data(rig.field.index(from), SearchAutocomplete::HighlightedRole).toBool());
        QCOMPARE(rows.size(), from >= 0 ? 2 : 1);
        QTest::qWait(0);
        QCOMPARE(rig.getter.calls.size(), 1);
        QCOMPARE(rig.submitted.size(), 0);
    }

    // Without entries the keys do nothing.
    void keyboardWalkWithoutEntries() {
        FieldRig rig;
        rig.field.nextSuggestion();
        rig.field.prevSuggestion();
        QCOMPARE(rig.field.focusedIdx(), -1);
        QVERIFY(rig.replaced.isEmpty());
    }

    // After walking to the sixth row, clear empties the highlight and asks for the empty text; the
    // next step highlights the first row again.
    void clearAfterWalking() {
        FieldRig rig;
        rig.getter.answerFor = [](const QString& text) {
            return std::optional<Suggestions>(entries(numbered(text.isEmpty() ? u"history "_s : u"song "_s, 8)));
        };
        QVERIFY(rig.show(u"so"_s));
        for (int i = 0; i < 6; ++i) rig.field.nextSuggestion();
        QCOMPARE(rig.field.focusedIdx(), 5);
        rig.field.onCleared();
        QCOMPARE(rig.field.focusedIdx(), -1);
        QTRY_COMPARE_WITH_TIMEOUT(rig.getter.calls.size(), 2, waitMs);
        QCOMPARE(rig.getter.calls[1]->text, QString());
        QTRY_COMPARE_WITH_TIMEOUT(rig.field.suggestions().value(0).text, u"history 1"_s, waitMs);
        rig.field.nextSuggestion();
        QCOMPARE(rig.field.focusedIdx(), 0);
        QCOMPARE(rig.lastReplaced(), u"history 1"_s);
    }

    // A row submits its text once, empties the list and gives the focus up; its fill button only
    // puts the text in and asks for its suggestions.
    void selectAndFill() {
        FieldRig rig;
        FieldFocusNode node;
        SearchAutocomplete field;
        field.setSource(&rig.source);
        field.setDebounceDelay(0);
        field.setFocusNode(&node);
        field.componentComplete();
        QSignalSpy submitted(&field, &SearchAutocomplete::submitted);
        QSignalSpy replaced(&field, &SearchAutocomplete::textReplaced);
        QSignalSpy unfocusAsked(&node, &FieldFocusNode::unfocusRequested);
        field.onFocus(u"ro"_s);
        QVERIFY(node.hasFocus());
        QTRY_COMPARE_WITH_TIMEOUT(field.count(), 2, waitMs);

        field.fill(1);
        QCOMPARE(replaced.constLast().at(0).toString(), u"ro two"_s);
        QCOMPARE(submitted.size(), 0);
        QVERIFY(node.hasFocus());
        QTRY_COMPARE_WITH_TIMEOUT(rig.getter.calls.constLast()->text, u"ro two"_s, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(field.suggestions().value(0).text, u"ro two one"_s, waitMs);

        field.select(0);
        QCOMPARE(submitted.size(), 1);
        QCOMPARE(submitted.at(0).at(0).toString(), u"ro two one"_s);
        QCOMPARE(replaced.constLast().at(0).toString(), u"ro two one"_s);
        QCOMPARE(field.count(), 0);
        QCOMPARE(unfocusAsked.size(), 1);
        QVERIFY(!node.hasFocus());
    }

    // ---- The suggestion keys

    // The newest living field owns the keys; a destroyed field leaves no key pointing at it.
    void keysFollowTheLivingField() {
        WindowRig rig;
        App& app = rig.app();
        SuggestionKeys keys(*app.focusManagerState());
        const KeyBindingPtr next = app.bindingsHandler().binding(u"Input.next_suggestion"_s);
        QVERIFY(next);
        FieldRig older(&keys), newer(&keys);
        older.getter.answerFor = newer.getter.answerFor = [](const QString&) {
            return std::optional<Suggestions>(entries({u"x"_s, u"y"_s}));
        };
        QVERIFY(older.show(u"o"_s));
        QVERIFY(newer.show(u"n"_s));
        next->handler();
        QCOMPARE(newer.field.focusedIdx(), 0);
        QCOMPARE(older.field.focusedIdx(), -1);

        auto third = std::make_unique<SearchAutocomplete>();
        third->setKeys(&keys);
        third->componentComplete();
        QCOMPARE(keys.owner(), third.get());
        third.reset();
        QCOMPARE(keys.owner(), &newer.field);
        keys.release(&newer.field);
        next->handler();
        QCOMPARE(older.field.focusedIdx(), 0);
        keys.release(&older.field);
        QCOMPARE(keys.owner(), nullptr);
        // The input state's own handler again: it only logs.
        StdoutCapture log;
        next->handler();
        QByteArray logged;
        QTRY_VERIFY_WITH_TIMEOUT((logged += log.take()).contains("dummy - next"), waitMs);
        QCOMPARE(older.field.focusedIdx(), 0);
    }

    // A field made before the focus manager is initialised installs no keys and no input listener.
    void noKeysBeforeInit() {
        WindowRig rig;
        App& app = rig.app();
        KeyboardHandler keyboard;
        BindingsHandler bindings(rig.xdg.root.path() + u"/otherMappings.json"_s, keyboard);
        FocusManagerState fresh(*app.appState(), app.playbackState()->playback(), rig.config, bindings, app);
        SuggestionKeys keys(fresh);
        FieldFocusNode node;
        SearchAutocomplete field;
        field.setKeys(&keys);
        field.setFocusNode(&node);
        field.componentComplete();
        QCOMPARE(keys.owner(), nullptr);
        QVERIFY(!field.hasFocusListener());
        fresh.init();
        QVERIFY(keyboard.handlersCount() > 0);
        node.setHasFocus(true);
        QCOMPARE(fresh.stateName(), u"BodyNav"_s);
        // A field made afterwards has both.
        SearchAutocomplete later;
        later.setKeys(&keys);
        later.setFocusNode(&node);
        later.componentComplete();
        QCOMPARE(keys.owner(), &later);
        QVERIFY(later.hasFocusListener());
    }

    // ---- The search box's helper

    // The source's suggestions with the search icon, then the history with the history icon.
    void helperSuggestions_data() {
        QTest::addColumn<std::optional<QStringList>>("answer");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<int>("searchIcons");
        const QStringList history{u"rock"_s, u"jazz"_s, u"blues"_s};
        const QStringList ten = numbered(u"song "_s, 10);
        QTest::newRow("none: the history alone") << std::optional<QStringList>() << history << 0;
        QTest::newRow("10 strings: those 8, no history") << std::optional<QStringList>(ten) << ten.mid(0, 8) << 8;
        QTest::newRow("2 strings and the history") << std::optional<QStringList>({u"rock"_s, u"a"_s})
                                                   << QStringList{u"rock"_s, u"a"_s, u"rock"_s, u"jazz"_s, u"blues"_s} << 2;
    }
    void helperSuggestions() {
        QFETCH(std::optional<QStringList>, answer);
        QFETCH(QStringList, shown);
        QFETCH(int, searchIcons);
        WindowRig rig;
        PriorityStorage& history = rig.app().appState()->searchSuggestionsStorage();
        for (const QString& text : {u"blues"_s, u"jazz"_s, u"rock"_s}) history.add(text);
        auto source = std::make_shared<SearchSource>();
        source->suggestions = answer;
        SearchHelper helper;
        helper.setAppState(rig.app().appState());
        helper.setSourceId(u"FsSource"_s);
        helper.lookup = [source](const QString&) { return source; };
        SearchAutocomplete field;
        field.setSource(&helper);
        field.setDebounceDelay(0);
        field.componentComplete();
        field.onFocus(u"ro"_s);
        QTRY_COMPARE_WITH_TIMEOUT(textsOf(field.suggestions()), shown, waitMs);
        QCOMPARE(source->asked, QStringList{u"ro"_s});
        for (int i = 0; i < field.count(); ++i) {
            const int icon = field.suggestions()[i].icon;
            QCOMPARE(icon, i < searchIcons ? SearchHelper::searchIcon : SearchHelper::historyIcon);
            QCOMPARE(field.suggestions()[i].iconWeight, int(IconWeight::thin));
        }
    }

    // The helper finds its source by id at each request: a reloaded source under the same id gets
    // the request, a dropped one makes the request answer nothing (the search is still recorded).
    void helperHoldsTheSourceById() {
        WindowRig rig;
        QMap<QString, SourcePtr> registered;
        auto first = std::make_shared<SearchSource>(u"plugin"_s);
        first->suggestions = QStringList{u"first"_s};
        registered.insert(u"plugin"_s, first);
        SearchHelper helper;
        helper.setAppState(rig.app().appState());
        helper.setSourceId(u"plugin"_s);
        helper.lookup = [&registered](const QString& id) { return registered.value(id); };
        QCOMPARE(textsOf(waitForTask(helper.getSuggestions(u"fi"_s)).value_or(Suggestions{})), QStringList{u"first"_s});

        std::weak_ptr<SearchSource> gone = first;
        auto reloaded = std::make_shared<SearchSource>(u"plugin"_s);
        reloaded->suggestions = QStringList{u"reloaded"_s};
        registered.insert(u"plugin"_s, reloaded);
        first.reset();
        QVERIFY(gone.expired());
        QCOMPARE(textsOf(waitForTask(helper.getSuggestions(u"re"_s)).value_or(Suggestions{})), QStringList{u"reloaded"_s});
        waitForTask(helper.search(u"again"_s));
        QCOMPARE(reloaded->searched, QStringList{u"again"_s});

        registered.clear();
        StdoutCapture log;
        QVERIFY(!waitForTask(helper.getSuggestions(u"re"_s)).has_value());
        waitForTask(helper.search(u"lost"_s));
        QCOMPARE(rig.app().appState()->searchSuggestionsStorage().list().value(0), u"lost"_s);
        QVERIFY(log.take().contains("no source \"plugin\""));
    }

    // Every search goes to the front of the history, once; 20 entries stay; a failing search is
    // logged and recorded, and the settings keep the list.
    void historyRecordsEverySearch() {
        WindowRig rig;
        auto source = std::make_shared<SearchSource>();
        SearchHelper helper;
        helper.setAppState(rig.app().appState());
        helper.setSourceId(u"FsSource"_s);
        helper.lookup = [source](const QString&) { return source; };
        const PriorityStorage& history = rig.app().appState()->searchSuggestionsStorage();
        for (const QString& text : {u"rock"_s, u"jazz"_s, u"rock"_s}) waitForTask(helper.search(text));
        QCOMPARE(history.list(), (QStringList{u"rock"_s, u"jazz"_s}));
        QCOMPARE(source->searched, (QStringList{u"rock"_s, u"jazz"_s, u"rock"_s}));
        for (int i = 1; i <= 19; ++i) waitForTask(helper.search(u"text "_s + QString::number(i)));
        QCOMPARE(history.list().size(), 20);
        QCOMPARE(history.list().constFirst(), u"text 19"_s);
        QCOMPARE(history.list().constLast(), u"rock"_s);
        QVERIFY(!history.list().contains(u"jazz"_s));

        source->searchFails = true;
        StdoutCapture log;
        waitForTask(helper.search(u"broken"_s));
        QCOMPARE(history.list().constFirst(), u"broken"_s);
        QVERIFY(log.take().contains("Exception in searchAsync: "));
        QCOMPARE(rig.config.getStringList("searchSuggestions").value(0), u"broken"_s);
    }

    // ---- The real field

    // The folder source has no suggestions for one letter: the history alone, as plain text.
    void narrowFieldShowsTheHistory() {
        WindowRig rig;
        QQuickItem* field = openSearch(rig, {700, 900}, {u"rock"_s, u"jazz"_s, u"<b>blues</b>"_s});
        QVERIFY(field);
        type(rig, u"a"_s);
        QCOMPARE(field->property("text").toString(), u"a"_s);
        QTRY_COMPARE_WITH_TIMEOUT(shownRows(rig), (QStringList{u"rock"_s, u"jazz"_s, u"<b>blues</b>"_s}), waitMs);
        for (QQuickItem* text : rig.items(u"suggestionText"_s)) QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
        // Typing fires no key binding: "t" would toggle playback, "j" move the body's focus.
        FocusManagerState& focus = *rig.app().focusManagerState();
        QCOMPARE(focus.stateName(), u"Input"_s);
        const int bodyIndex = focus.bodyIndex();
        type(rig, u"tj"_s);
        QCOMPARE(field->property("text").toString(), u"atj"_s);
        QCOMPARE(focus.bodyIndex(), bodyIndex);
        QVERIFY(!rig.native.methods().contains(u"play"_s));
        // Escape gives the focus up and the body's keys return; the list hides.
        rig.key(Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!field->hasActiveFocus(), waitMs);
        QCOMPARE(focus.stateName(), u"BodyNav"_s);
        QVERIFY(!listShown(rig));
    }

    // Ctrl+N and Ctrl+P walk the rows and wrap; the text follows without a new request.
    void keysWalkTheRealList() {
        WindowRig rig;
        QQuickItem* field = openSearch(rig, {700, 900}, {u"one"_s, u"two"_s, u"three"_s});
        QVERIFY(field);
        QTRY_COMPARE_WITH_TIMEOUT(shownRows(rig).size(), 3, waitMs);
        auto source = std::make_shared<SearchSource>();
        QVERIFY(helperOf(rig));
        helperOf(rig)->lookup = [source](const QString&) { return source; };
        const QList<std::pair<Qt::Key, QString>> steps{{Qt::Key_N, u"one"_s}, {Qt::Key_N, u"two"_s}, {Qt::Key_N, u"three"_s},
                                                       {Qt::Key_N, u"one"_s}, {Qt::Key_P, u"three"_s}};
        for (const auto& [key, text] : steps) {
            rig.key(key, Qt::ControlModifier);
            QCOMPARE(field->property("text").toString(), text);
            QCOMPARE(field->property("cursorPosition").toInt(), text.size());
        }
        QQuickItem* highlighted = nullptr;
        for (QQuickItem* row : rig.items(u"suggestionRow"_s))
            if (row->property("highlighted").toBool()) highlighted = row;
        QVERIFY(highlighted);
        QCOMPARE(highlighted->property("text").toString(), u"three"_s);
        QCOMPARE(highlighted->property("color").value<QColor>(), rig.app().appearanceState()->focusSuggestionColor());
        QTest::qWait(0);
        QVERIFY(source->asked.isEmpty());
    }

    // A tap on a row submits it once and closes the narrow box; its fill button only puts the
    // text in, and a tap on the list does not count as a tap outside.
    void rowTapAndFillButton() {
        WindowRig rig;
        QQuickItem* field = openSearch(rig, {700, 900}, {u"one"_s, u"two"_s});
        QVERIFY(field);
        QTRY_COMPARE_WITH_TIMEOUT(shownRows(rig).size(), 2, waitMs);
        auto source = std::make_shared<SearchSource>();
        QVERIFY(helperOf(rig));
        helperOf(rig)->lookup = [source](const QString&) { return source; };

        rig.click(rig.items(u"suggestionFillButton"_s).at(1));
        QCOMPARE(field->property("text").toString(), u"two"_s);
        QCOMPARE(field->property("cursorPosition").toInt(), 3);
        QVERIFY(field->hasActiveFocus());
        QTRY_COMPARE_WITH_TIMEOUT(source->asked, QStringList{u"two"_s}, waitMs);
        QVERIFY(source->searched.isEmpty());

        AppState& state = *rig.app().appState();
        QTRY_COMPARE_WITH_TIMEOUT(shownRows(rig).size(), 2, waitMs);
        rig.click(rig.items(u"suggestionRow"_s).at(0));
        QTRY_COMPARE_WITH_TIMEOUT(source->searched, QStringList{u"one"_s}, waitMs);
        QVERIFY(!state.isSearchShown());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"searchField"_s), waitMs);
        QCOMPARE(rig.app().focusManagerState()->stateName(), u"BodyNav"_s);
        QCOMPARE(state.searchSuggestionsStorage().list(), (QStringList{u"one"_s, u"two"_s}));
    }

    // Enter submits; a failing search is still recorded, and the narrow box closes at once.
    void failingSearchClosesTheNarrowBox() {
        WindowRig rig;
        QQuickItem* field = openSearch(rig, {700, 900});
        QVERIFY(field);
        auto source = std::make_shared<SearchSource>();
        source->searchFails = true;
        source->suggestions = QStringList{};
        QVERIFY(helperOf(rig));
        helperOf(rig)->lookup = [source](const QString&) { return source; };
        type(rig, u"metal"_s);
        // An empty answer and no history: no list, although the field has the focus.
        QTRY_COMPARE_WITH_TIMEOUT(source->asked.value(source->asked.size() - 1), u"metal"_s, waitMs);
        QTest::qWait(0);
        QVERIFY(field->hasActiveFocus());
        QVERIFY(!listShown(rig));
        rig.key(Qt::Key_Return);
        QVERIFY(!rig.app().appState()->isSearchShown());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"searchField"_s), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig.app().appState()->searchSuggestionsStorage().list(), QStringList{u"metal"_s}, waitMs);
        QCOMPARE(source->searched, QStringList{u"metal"_s});
        QCOMPARE(rig.app().focusManagerState()->stateName(), u"BodyNav"_s);
    }

    // The folder source's search runs and its page shows the match.
    void folderSearchOnSubmit() {
        WindowRig rig;
        QQuickItem* field = openSearch(rig, {1600, 1000});
        QVERIFY(field);
        type(rig, u"two"_s);
        rig.key(Qt::Key_Return);
        AppState& state = *rig.app().appState();
        QTRY_COMPARE_WITH_TIMEOUT(state.searchSuggestionsStorage().list(), QStringList{u"two"_s}, waitMs);
        QVERIFY(state.currMusicPage());
        QCOMPARE(state.currMusicPage()->firstItemlistOrEmpty().size(), 1);
        QVERIFY(!field->hasActiveFocus());
        // The wide field stays.
        QCOMPARE(rig.item(u"searchField"_s), field);
    }

    // The search text outlives the field's views: after a search, a visit to Settings (and a
    // language switch there) gives a new field over the same results, and it shows the same text.
    void searchTextOutlivesThePage_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("switchLanguage");
        QTest::newRow("wide") << QSize(1600, 1000) << false;
        QTest::newRow("wide, language switched") << QSize(1600, 1000) << true;
        QTest::newRow("narrow") << QSize(700, 900) << false;
    }
    void searchTextOutlivesThePage() {
        QFETCH(QSize, size);
        QFETCH(bool, switchLanguage);
        WindowRig rig;
        QVERIFY(openSearch(rig, size));
        AppState& state = *rig.app().appState();
        type(rig, u"two"_s);
        rig.key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(state.searchSuggestionsStorage().list(), QStringList{u"two"_s}, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(state.currMusicPage()->firstItemlistOrEmpty().size(), 1, waitMs);
        const MusicPageDescrPtr results = state.currMusicPage();

        // The sidebar's Settings row, then its row of the folder source (what their taps run).
        FocusManagerState& focus = *rig.app().focusManagerState();
        focus.onSidebarClick(0);
        QTRY_COMPARE_WITH_TIMEOUT(state.page(), Pages::settings, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"searchField"_s), waitMs);
        if (switchLanguage) rig.app().appearanceState()->setLang(u"ru"_s);
        rig.grab();
        focus.onSidebarClick(4);
        QTRY_COMPARE_WITH_TIMEOUT(state.page(), Pages::source, waitMs);
        QCOMPARE(state.currMusicPage(), results);
        if (!state.isWide) {
            QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"searchButton"_s) && rig.item(u"searchButton"_s)->isVisible(), waitMs);
            rig.grab();
            rig.click(rig.item(u"searchButton"_s));
        }
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"searchField"_s), waitMs);
        QCOMPARE(rig.item(u"searchField"_s)->property("text").toString(), u"two"_s);
    }

    // Back from the results to the tracks empties the field: it never names a search the page
    // does not show, in the wide header's field that stays or the narrow one opened again.
    void backFromTheResultsEmptiesTheField_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(1600, 1000);
        QTest::newRow("narrow") << QSize(700, 900);
    }
    void backFromTheResultsEmptiesTheField() {
        QFETCH(QSize, size);
        WindowRig rig;
        QVERIFY(openSearch(rig, size));
        AppState& state = *rig.app().appState();
        type(rig, u"two"_s);
        rig.key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(state.searchSuggestionsStorage().list(), QStringList{u"two"_s}, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(state.currMusicPage()->firstItemlistOrEmpty().size(), 1, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"upButton"_s) && rig.item(u"upButton"_s)->isVisible(), waitMs);
        rig.grab();
        rig.click(rig.item(u"upButton"_s));
        QTRY_COMPARE_WITH_TIMEOUT(state.currMusicPage()->firstItemlistOrEmpty().size(), 2, waitMs);
        if (!state.isWide) {
            QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"searchButton"_s) && rig.item(u"searchButton"_s)->isVisible(), waitMs);
            rig.grab();
            rig.click(rig.item(u"searchButton"_s));
        }
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"searchField"_s), waitMs);
        QCOMPARE(rig.item(u"searchField"_s)->property("text").toString(), QString());
        // The next search shows its own text, not an old one.
        QQuickItem* field = rig.item(u"searchField"_s);
        if (state.isWide) rig.click(field);
        QTRY_VERIFY_WITH_TIMEOUT(field->hasActiveFocus(), waitMs);
        type(rig, u"one"_s);
        QCOMPARE(field->property("text").toString(), u"one"_s);
    }

    // The narrow app bar's search box goes with its layout: results in wide, the box opened in
    // narrow and left by Escape, wide again: the first back goes back from the results.
    void backInWideAfterTheNarrowBox() {
        WindowRig rig;
        QVERIFY(openSearch(rig, {1600, 1000}));
        AppState& state = *rig.app().appState();
        type(rig, u"two"_s);
        rig.key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(state.currMusicPage()->firstItemlistOrEmpty().size(), 1, waitMs);
        QVERIFY(rig.resize({700, 900}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"searchButton"_s) && rig.item(u"searchButton"_s)->isVisible(), waitMs);
        rig.grab();
        rig.click(rig.item(u"searchButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"searchField"_s) && rig.item(u"searchField"_s)->hasActiveFocus(), waitMs);
        rig.key(Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"searchField"_s)->hasActiveFocus(), waitMs);
        QVERIFY(rig.resize({1600, 1000}));
        QTRY_VERIFY_WITH_TIMEOUT(state.isWide && rig.item(u"upButton"_s) && rig.item(u"upButton"_s)->isVisible(), waitMs);
        rig.grab();
        rig.click(rig.item(u"upButton"_s));
        QTRY_COMPARE_WITH_TIMEOUT(state.currMusicPage()->firstItemlistOrEmpty().size(), 2, waitMs);
        // Narrow again, the bar shows its title and search button, not a box left open.
        QVERIFY(rig.resize({700, 900}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"searchButton"_s) && rig.item(u"searchButton"_s)->isVisible(), waitMs);
    }

    // The hanging list under the wide field, the full-width list under the narrow bar; both follow
    // the field when the window is resized, and the field's corners square off over a hanging list.
    void listGeometry_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("resized");
        QTest::addColumn<bool>("wide");
        QTest::newRow("narrow") << QSize(700, 900) << QSize(600, 480) << false;
        QTest::newRow("wide") << QSize(1600, 1000) << QSize(1200, 520) << true;
    }
    void listGeometry() {
        QFETCH(QSize, size);
        QFETCH(QSize, resized);
        QFETCH(bool, wide);
        WindowRig rig;
        QQuickItem* field = openSearch(rig, size, numbered(u"entry "_s, 12));
        QVERIFY(field);
        QTRY_COMPARE_WITH_TIMEOUT(shownRows(rig).size(), 8, waitMs);
        for (const QSize now : {size, resized}) {
            if (now != size) QVERIFY(rig.resize(now));
            QQuickItem* root = rig.item(u"searchAutocomplete"_s);
            QQuickItem* list = rig.item(u"suggestionsList"_s);
            QQuickItem* rows = rig.item(u"suggestionRows"_s);
            const QRectF fieldRect = sceneRect(root);
            QTRY_COMPARE_WITH_TIMEOUT(sceneRect(list).top(), fieldRect.top() + (wide ? 42 : 47), waitMs);
            QCOMPARE(sceneRect(list).left(), wide ? fieldRect.left() : 0.0);
            QCOMPARE(list->width(), wide ? fieldRect.width() : double(now.width()));
            QCOMPARE(rows->height(), qMin(416.0, 0.8 * now.height()));
            QCOMPARE(rig.items(u"suggestionRow"_s).at(0)->height(), 52.0);
            QCOMPARE(rig.items(u"suggestionText"_s).at(0)->width(), qMax(0.0, fieldRect.width() - 120));
            QCOMPARE(rig.item(u"searchFieldSquareCorners"_s)->isVisible(), wide);
        }
    }

    // The field on its own, with its own focus node and the default delay: a field narrower than
    // 120 gives its rows' text no width rather than a negative one.
    void narrowFieldOnItsOwn() {
        WindowRig rig;
        QVERIFY(ready(rig, {1600, 1000}));
        rig.app().appState()->searchSuggestionsStorage().add(u"a long remembered search"_s);
        QQuickItem* own = rig.create(R"(
            import QtQuick
            import Corvane
            import "search"
            SearchAutocomplete {
                x: 40; y: 300; width: 100; height: 42
                focusNode: FieldFocusNode {}
                source: SearchHelper { appState: AppState; sourceId: AppState.currentSourceId }
            })");
        QVERIFY(own);
        QCOMPARE(own->property("debounceDelay").toInt(), 300);
        rig.scope = own;
        QQuickItem* field = rig.item(u"searchField"_s);
        rig.click(field);
        QTRY_VERIFY_WITH_TIMEOUT(field->hasActiveFocus(), waitMs);
        rig.scope = nullptr;
        QTRY_COMPARE_WITH_TIMEOUT(shownRows(rig), QStringList{u"a long remembered search"_s}, waitMs);
        QCOMPARE(rig.item(u"suggestionText"_s)->width(), 0.0);
        QCOMPARE(sceneRect(rig.item(u"suggestionsList"_s)).topLeft(), QPointF(40, 342));
        QCOMPARE(rig.app().focusManagerState()->stateName(), u"Input"_s);
    }

    // A tap outside the field and its list takes the focus away; the list hides, its rows stay.
    void tapOutside() {
        WindowRig rig;
        QQuickItem* field = openSearch(rig, {1600, 1000}, {u"kept"_s});
        QVERIFY(field);
        QTRY_COMPARE_WITH_TIMEOUT(shownRows(rig), QStringList{u"kept"_s}, waitMs);
        QCOMPARE(rig.app().focusManagerState()->stateName(), u"Input"_s);
        QTest::mouseClick(rig.window(), Qt::LeftButton, {}, QPoint(200, 33));
        QTRY_VERIFY_WITH_TIMEOUT(!field->hasActiveFocus(), waitMs);
        QVERIFY(!listShown(rig));
        QCOMPARE(coreOf(field)->count(), 1);
        QCOMPARE(rig.app().focusManagerState()->stateName(), u"BodyNav"_s);
    }

    // The narrow box destroyed while focused leaves the input state, and Ctrl+N afterwards reaches
    // no field.
    void closedBoxLeavesNoKeys() {
        WindowRig rig;
        QVERIFY(openSearch(rig, {700, 900}, {u"kept"_s}));
        QTRY_COMPARE_WITH_TIMEOUT(shownRows(rig).size(), 1, waitMs);
        rig.app().appState()->setSearchShown(false);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"searchField"_s), waitMs);
        QCOMPARE(rig.app().focusManagerState()->stateName(), u"BodyNav"_s);
        QVERIFY(!rig.app().searchFocusNode()->hasFocus());
        rig.key(Qt::Key_N, Qt::ControlModifier);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        KeyBindingPtr next = rig.app().bindingsHandler().binding(u"Input.next_suggestion"_s);
        StdoutCapture log;
        next->handler();
        QByteArray logged;
        QTRY_VERIFY_WITH_TIMEOUT((logged += log.take()).contains("dummy - next"), waitMs);
    }

    // The "focus_search" key gives the wide field the focus, without typing itself into it.
    void focusSearchKey() {
        WindowRig rig;
        QVERIFY(ready(rig, {1600, 1000}));
        QQuickItem* field = rig.item(u"searchField"_s);
        QVERIFY(field);
        rig.key(Qt::Key_Slash);
        QTRY_VERIFY_WITH_TIMEOUT(field->hasActiveFocus(), waitMs);
        QCOMPARE(rig.app().focusManagerState()->stateName(), u"Input"_s);
        QCOMPARE(field->property("text").toString(), QString());
    }
};

QTEST_MAIN(TestSearch)
#include "tst_search.moc"
