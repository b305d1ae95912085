// The window's dialogs through the real host: each answer, a tap outside and Escape (nothing,
// never false), the priority question that only its buttons or the sync run close, the
// add-to-playlist choice with its new-playlist question, and the file and folder pickers, which
// take every key while open. Any QML warning fails the test.
#include "fs/fs_source_helpers.h"
#include "logic/KeyboardHandler.h"
#include "logic/async.h"
#include "logic/fs/FsSource.h"
#include "logic/fs/PlaylistHandler.h"
#include "logic/lang/EnLang.h"
#include "logic/lang/RuLang.h"
#include "logic/playback/Playback.h"
#include "logic/slowdown.h"
#include "logic/tapHandlers.h"
#include "states/AppState.h"
#include "states/AppearanceState.h"
#include "states/FocusManagerState.h"
#include "states/PlaybackState.h"
#include "view/WindowHost.h"
#include "view/window_helpers.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
constexpr int waitMs = 5000 * sanitizerSlowdown;

template <class T> QCoro::Task<> storeAnswer(QCoro::Task<T> task, std::optional<T>* answer) {
    *answer = co_await std::move(task);
}

// Clicks the item once the dialog's layout has been done (a frame was drawn after it opened).
void clickLaidOut(WindowRig& rig, const QString& name) {
    rig.grab();
    QQuickItem* item = rig.item(name);
    QVERIFY2(item, qPrintable(name));
    rig.click(item);
}

// Closes the dialog the way the row names: a button's objectName, "outside" or "escape".
void act(WindowRig& rig, const QString& how) {
    if (how == u"outside"_s) QTest::mouseClick(rig.window(), Qt::LeftButton, {}, QPoint(3, 3));
    else if (how == u"escape"_s) rig.key(Qt::Key_Escape);
    else clickLaidOut(rig, how);
}

void type(WindowRig& rig, const QString& text) {
    for (const QChar c : text) QTest::keyClick(rig.window(), c.toLatin1());
}

// Scrolls the flickable that holds the item so far that the item lies inside the window.
void bringIntoView(QQuickItem* item) {
    for (QQuickItem* parent = item->parentItem(); parent; parent = parent->parentItem()) {
        if (!parent->inherits("QQuickFlickable")) continue;
        const auto* content = parent->property("contentItem").value<QQuickItem*>();
        parent->setProperty("contentY", std::max(0.0, item->mapToItem(content, QPointF(0, 0)).y() - 100));
        return;
    }
}

// The picker's list shows the folder, read to its end. The model names the new folder and stays
// "Ready" before its thread has read it, so the rows themselves must be the folder's.
bool lists(QQuickItem* list, const QString& folder) {
    QObject* model = list->property("model").value<QObject*>();
    if (!model || model->property("folder").toUrl().toLocalFile() != folder) return false;
    const QMetaObject* meta = model->metaObject();
    const QMetaProperty status = meta->property(meta->indexOfProperty("status"));
    if (QByteArray(status.enumerator().valueToKey(status.read(model).toInt())) != "Ready") return false;
    const int rows = model->property("count").toInt();
    for (int row = 0; row < rows; ++row) {
        QVariant path;
        if (!QMetaObject::invokeMethod(model, "get", Q_RETURN_ARG(QVariant, path), Q_ARG(int, row), Q_ARG(QString, u"filePath"_s)) ||
            QFileInfo(path.toString()).absolutePath() != folder)
            return false;
    }
    return list->property("count").toInt() == rows;
}

// The text of the named item while it is shown; empty otherwise.
QString textOf(WindowRig& rig, const QString& name) {
    QQuickItem* item = rig.item(name);
    return item && item->isVisible() ? item->property("text").toString() : QString();
}

// Opens the picker through its button (none: the folder choice asks for it) and waits until it
// shows; `dialog` stays null when it does not.
void openPicker(WindowRig& rig, const QString& picker, const QString& button, QObject*& dialog) {
    if (button.isEmpty()) {
        rig.host().chooseMusicDir();
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(button), waitMs);
        bringIntoView(rig.item(button));
        clickLaidOut(rig, button);
    }
    QObject* shown = rig.window()->findChild<QObject*>(picker);
    QVERIFY(shown);
    QTRY_VERIFY_WITH_TIMEOUT(shown->property("visible").toBool(), waitMs);
    dialog = shown;
}

// Starts the window on the given page and opens the picker there through its button.
void openPickerOnItsPage(WindowRig& rig, int page, const QString& picker, const QString& button, QObject*& dialog) {
    QVERIFY(rig.start({1600, 1000}));
    QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
    rig.app().appState()->_pageOnTap(Pages(page));
    openPicker(rig, picker, button, dialog);
}

QString enterCode() { return KeyboardHandler::buildKeyCode(u"Enter"_s, false, false, KeyEventType::down); }

// The list of a file or folder picker.
QQuickItem* pickerList(WindowRig& rig, const QString& picker) {
    return rig.item(picker == u"folderPicker"_s ? u"folderDialogListView"_s : u"fileDialogListView"_s);
}

// A folder to pick in: the folders "a-album" (holding "inner") and "b-empty" (files only), and
// the file "c-pick.png"; named so that every picker lists them in this order.
struct PickFolder {
    QTemporaryDir dir;
    PickFolder() {
        QDir(dir.path()).mkpath(u"a-album/inner"_s);
        QDir(dir.path()).mkpath(u"b-empty"_s);
        QFile::copy(fixturePath(u"pictures/two_colours_optipng.png"_s), path(u"c-pick.png"_s));
        QFile::copy(fixturePath(u"pictures/two_colours_optipng.png"_s), path(u"b-empty/d.png"_s));
    }
    QString path(const QString& name = {}) const { return name.isEmpty() ? dir.path() : dir.path() + u'/' + name; }
};

// Shows `folder` in the open picker: its path typed into the path bar and entered.
void goTo(WindowRig& rig, const QString& picker, const QString& folder) {
    QTest::keyClick(rig.window(), Qt::Key_L, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(rig.window()->activeFocusItem() &&
                                 rig.window()->activeFocusItem()->inherits("QQuickTextInput"), waitMs);
    rig.window()->activeFocusItem()->setProperty("text", folder);
    rig.key(Qt::Key_Return);
    QQuickItem* list = pickerList(rig, picker);
    QVERIFY(list);
    QTRY_VERIFY_WITH_TIMEOUT(lists(list, folder), waitMs);
    rig.grab();
}

bool isListRow(const QQuickItem* item) { return item && item->inherits("QQuickFileDialogDelegate"); }

// What has the keyboard focus in a picker: "list" for a row of its list, "up" for the path bar's
// up arrow, else the control's text (a button, a folder of the path) or its kind.
QString focusStop(WindowRig& rig) {
    QQuickItem* item = rig.window()->activeFocusItem();
    if (!item) return u"none"_s;
    if (isListRow(item)) return u"list"_s;
    if (item->inherits("QQuickToolButton")) return u"up"_s;
    if (item->inherits("QQuickAbstractButton")) return item->property("text").toString();
    return QString::fromLatin1(item->metaObject()->className());
}

// Presses Tab (or Shift+Tab) until the named stop has the focus; false when it never comes.
bool tabTo(WindowRig& rig, const QString& stop, bool forward = true) {
    for (int press = 0; press < 30 && focusStop(rig) != stop; ++press)
        QTest::keyClick(rig.window(), Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
    return focusStop(rig) == stop;
}

// The focused control of the picker shows that it has the focus: the window's ring over a row,
// a tool or a flat button (their style draws none), its own ring on any other control.
bool showsFocus(WindowRig& rig) {
    QQuickItem* item = rig.window()->activeFocusItem();
    if (!item || !(item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox") || item->inherits("QQuickTextInput")))
        return false;
    if (isListRow(item)) {
        // The row lies inside its list's view.
        const QQuickItem* list = item->parentItem() ? item->parentItem()->parentItem() : nullptr;
        if (!list) return false;
        const QRectF row = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        if (!list->mapRectToScene(QRectF(0, 0, list->width(), list->height())).contains(row)) return false;
    }
    const bool ringed = isListRow(item) || item->inherits("QQuickToolButton") || item->property("flat").toBool();
    if (!ringed) return item->property("visualFocus").toBool() || item->inherits("QQuickTextInput");
    QQuickItem* ring = rig.item(u"pickerFocusRing"_s);
    return ring && ring->isVisible() && ring->parentItem() == item;
}
// A deeper folder to walk: "a" and "b", each holding three empty folders, and the picture
// "c.png".
struct WalkFolder {
    QTemporaryDir dir;
    WalkFolder() {
        for (const QString& sub : {u"a/a1"_s, u"a/a2"_s, u"a/a3"_s, u"b/b1"_s, u"b/b2"_s, u"b/b3"_s}) QDir(dir.path()).mkpath(sub);
        QFile::copy(fixturePath(u"pictures/two_colours_optipng.png"_s), path(u"c.png"_s));
    }
    QString path(const QString& name = {}) const { return name.isEmpty() ? dir.path() : dir.path() + u'/' + name; }
};

// The shown row of the picker's list named so, or none.
QQuickItem* rowNamed(QQuickItem* list, const QString& name) {
    for (QQuickItem* row : list->property("contentItem").value<QQuickItem*>()->childItems())
        if (isListRow(row) && row->isVisible() && row->property("fileName").toString() == name) return row;
    return nullptr;
}

// The shown button with that text (a folder of the path bar, Open, Cancel), or none.
QQuickItem* buttonNamed(WindowRig& rig, const QString& text) {
    QQuickItem* found = nullptr;
    std::function<void(QQuickItem*)> find = [&](QQuickItem* item) {
        if (!item->isVisible()) return;
        if (item->inherits("QQuickAbstractButton") && !isListRow(item) && item->property("text").toString() == text) found = item;
        for (QQuickItem* child : item->childItems()) find(child);
    };
    find(rig.window()->contentItem());
    return found;
}

// Qt's popup behind the list: it holds the file a file picker would open.
QObject* pickerPopupOf(QQuickItem* list) {
    QQuickItem* item = list;
    while (item && item->parentItem() && !item->parentItem()->inherits("QQuickOverlay")) item = item->parentItem();
    return item ? item->parent() : nullptr;
}

// The row with the keyboard focus lies in view with the ring; it is the list's current one, and
// in a file picker the one Open opens, unless it is only ringed (`picked` false: the folder
// picker, which has no current row until the user picks one).
void checkFocusedRow(WindowRig& rig, QQuickItem* list, bool files, const QString& context, bool picked = true) {
    QQuickItem* focused = rig.window()->activeFocusItem();
    QVERIFY2(isListRow(focused), qPrintable(context + u": focus on "_s + focusStop(rig)));
    if (picked) QCOMPARE(focused, list->property("currentItem").value<QQuickItem*>());
    else QCOMPARE(list->property("currentIndex").toInt(), -1);
    rig.grab();
    QVERIFY2(showsFocus(rig), qPrintable(context + u": no ring on the focused row"_s));
    if (!files) return;
    QTRY_COMPARE_WITH_TIMEOUT(pickerPopupOf(list)->property("selectedFile").toUrl(), focused->property("fileUrl").toUrl(), waitMs);
    QQuickItem* open = buttonNamed(rig, u"Open"_s);
    QVERIFY(open);
    QVERIFY2(open->isEnabled(), qPrintable(context + u": Open is off"_s));
}

// The name of the list row with the keyboard focus, else what has it.
QString focusedRowName(WindowRig& rig) {
    QQuickItem* focused = rig.window()->activeFocusItem();
    return isListRow(focused) ? focused->property("fileName").toString() : u"focus on "_s + focusStop(rig);
}

// Starts the window and opens the music-folder picker on `folder`; `dialog` stays null when it
// does not show.
void openFolderPickerOn(WindowRig& rig, const QString& folder, QObject*& dialog) {
    QVERIFY(rig.start({1600, 1000}));
    QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
    openPicker(rig, u"folderPicker"_s, QString(), dialog);
    if (!dialog) return;
    goTo(rig, u"folderPicker"_s, folder);
}

// Presses the music-folder picker's Open, which must be on: the window is told `chosen`.
void openChooses(WindowRig& rig, QObject* dialog, const QString& chosen) {
    QSignalSpy answered(&rig.host(), &WindowHost::folderAnswered);
    QQuickItem* open = buttonNamed(rig, u"Open"_s);
    QVERIFY(open);
    QVERIFY(open->isEnabled());
    rig.click(open);
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, waitMs);
    QCOMPARE(answered.first().at(0).toBool(), true);
    QCOMPARE(answered.first().at(1).toString(), chosen);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), waitMs);
}

// The colour the button's label is drawn in: its pixel farthest from the button's background.
QColor labelColour(WindowRig& rig, const QQuickItem* button) {
    const QImage shot = rig.grab();
    const QRect box = button->mapRectToScene(QRectF(0, 0, button->width(), button->height())).toRect();
    const QColor background = shot.pixelColor(box.topLeft() + QPoint(4, 4));
    const auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    QColor farthest = background;
    for (int y = box.top() + 4; y < box.bottom() - 3; ++y)
        for (int x = box.left() + 4; x < box.right() - 3; ++x)
            if (distance(shot.pixelColor(x, y), background) > distance(farthest, background)) farthest = shot.pixelColor(x, y);
    return farthest;
}

int colourDistance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

void addPickerRows(const char* suffix, const std::function<void(QTestData&)>& more) {
    const QList<std::tuple<const char*, QString, int, QString>> pickers{
        {"plugin zip", u"zipPicker"_s, int(Pages::plugins), u"chooseZipButton"_s},
        {"wallpaper", u"bgImagePicker"_s, int(Pages::appearance), u"chooseWallpaperButton"_s},
        {"font", u"fontPicker"_s, int(Pages::appearance), u"chooseFontButton"_s},
        {"music folder", u"folderPicker"_s, int(Pages::settings), QString()},
    };
    for (const auto& [name, picker, page, button] : pickers) {
        QTestData& row = QTest::newRow(qPrintable(QString::fromLatin1(name) + QString::fromLatin1(suffix))) << picker << page << button;
        more(row);
    }
}
} // namespace

class TestDialogs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    void init() {
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }
    void cleanup() { setCurrentLang(std::make_shared<EnLang>()); }

    void confirmAnswers_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<std::optional<bool>>("answer");
        QTest::newRow("confirm") << u"confirmButton"_s << std::optional<bool>(true);
        QTest::newRow("cancel") << u"cancelButton"_s << std::optional<bool>(false);
        QTest::newRow("tap outside") << u"outside"_s << std::optional<bool>();
        QTest::newRow("escape") << u"escape"_s << std::optional<bool>();
    }
    void confirmAnswers() {
        QFETCH(QString, how);
        QFETCH(std::optional<bool>, answer);
        WindowRig rig;
        QVERIFY(rig.start());
        std::optional<std::optional<bool>> result;
        auto asking = storeAnswer(rig.host().showConfirmDialog(u"Delete <b>it</b>?"_s, {}, u"Yes"_s, u"No"_s), &result);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"confirmDialog"_s), waitMs);
        QCOMPARE(rig.item(u"dialogTitle"_s)->property("text").toString(), u"Delete <b>it</b>?"_s);
        QCOMPARE(rig.item(u"dialogTitle"_s)->property("textFormat").toInt(), int(Qt::PlainText));
        act(rig, how);
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), waitMs);
        QCOMPARE(*result, answer);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"confirmDialog"_s), waitMs);
    }

    // Keys meant for an open dialog do not run the bindings behind it; they are back once it closes.
    void bindingsRestWhileADialogIsOpen() {
        WindowRig rig;
        QVERIFY(rig.start());
        KeyboardHandler& keys = rig.app().keyboardHandler();
        QVERIFY(keys.isRegistered(enterCode()));
        std::optional<std::optional<bool>> result;
        auto asking = storeAnswer(rig.host().showConfirmDialog(u"Sure?"_s, {}, u"Ok"_s, u"Cancel"_s), &result);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"confirmDialog"_s), waitMs);
        QVERIFY(!keys.isRegistered(enterCode()));
        rig.key(Qt::Key_Return);
        QVERIFY(!result.has_value());
        clickLaidOut(rig, u"cancelButton"_s);
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(keys.isRegistered(enterCode()), waitMs);
    }

    // While a picker drawn in the window is open, keys go to it alone: Ctrl+L and "t" type into its
    // path field while the track plays on, Enter acts in the picker only, and the arrows move
    // through its list; once it closes the bindings are back.
    void keysGoToAnOpenPicker_data() {
        QTest::addColumn<QString>("picker");
        QTest::addColumn<int>("page");
        // The button that opens it; none: the folder choice asks for it.
        QTest::addColumn<QString>("button");
        QTest::newRow("plugin zip") << u"zipPicker"_s << int(Pages::plugins) << u"chooseZipButton"_s;
        QTest::newRow("wallpaper") << u"bgImagePicker"_s << int(Pages::appearance) << u"chooseWallpaperButton"_s;
        QTest::newRow("font") << u"fontPicker"_s << int(Pages::appearance) << u"chooseFontButton"_s;
        QTest::newRow("music folder") << u"folderPicker"_s << int(Pages::settings) << QString();
    }
    void keysGoToAnOpenPicker() {
        QFETCH(QString, picker);
        QFETCH(int, page);
        QFETCH(QString, button);
        // The Plugins page shows its tabs once the notice was read.
        WindowRig rig({.prepare = withSettings(Json{{"isPluginsDisclaimerRead_v2", true}})});
        QVERIFY(rig.start({1600, 1000}));
        QVERIFY(rig.playFirstTrack());
        Playback& playback = rig.app().playbackState()->playback();
        KeyboardHandler& keys = rig.app().keyboardHandler();
        AppState& state = *rig.app().appState();
        state._pageOnTap(Pages(page));
        QObject* dialog = nullptr;
        openPicker(rig, picker, button, dialog);
        if (!dialog) return;
        QVERIFY(!keys.isRegistered(enterCode()));

        QTest::keyClick(rig.window(), Qt::Key_L, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(rig.window()->activeFocusItem() &&
                                     rig.window()->activeFocusItem()->inherits("QQuickTextInput"), waitMs);
        QQuickItem* path = rig.window()->activeFocusItem();
        path->setProperty("text", QString());
        QTest::keyClick(rig.window(), Qt::Key_T);
        QCOMPARE(path->property("text").toString(), u"t"_s);
        QCOMPARE(playback.playState(), PlayState::playing);
        // A path typed and entered moves the picker, not the sidebar.
        path->setProperty("text", rig.xdg.root.path());
        rig.key(Qt::Key_Return);
        QCOMPARE(state.page(), Pages(page));
        QVERIFY(dialog->property("visible").toBool());

        QQuickItem* list = rig.item(picker == u"folderPicker"_s ? u"folderDialogListView"_s : u"fileDialogListView"_s);
        QVERIFY(list);
        // The folder before held rows too: wait for the typed one's listing.
        QTRY_VERIFY_WITH_TIMEOUT(lists(list, rig.xdg.root.path()) && list->property("count").toInt() >= 2, waitMs);
        list->forceActiveFocus();
        list->setProperty("currentIndex", 0);
        rig.key(Qt::Key_Down);
        QCOMPARE(list->property("currentIndex").toInt(), 1);

        QVERIFY(QMetaObject::invokeMethod(dialog, "close"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(keys.isRegistered(enterCode()), waitMs);
        rig.key(Qt::Key_T);
        QTRY_COMPARE_WITH_TIMEOUT(playback.playState(), PlayState::pause, waitMs);
    }

    // Every picker can be used from the keyboard: the tool and flat buttons Tab reaches (the up
    // arrow, the path's folders) keep their glyph and show a ring in the primary colour.
    void pickerButtonsShowTheirFocus_data() { keysGoToAnOpenPicker_data(); }
    void pickerButtonsShowTheirFocus() {
        QFETCH(QString, picker);
        QFETCH(int, page);
        QFETCH(QString, button);
        WindowRig rig({.prepare = withSettings(Json{{"isPluginsDisclaimerRead_v2", true}})});
        QObject* dialog = nullptr;
        openPickerOnItsPage(rig, page, picker, button, dialog);
        if (!dialog) return;
        const QColor primary = QColor::fromRgba(rig.app().appearanceState()->color(ColorType::primary));
        const auto distance = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        };
        bool sawUp = false;
        bool sawFolder = false;
        for (int tab = 0; tab < 16 && !(sawUp && sawFolder); ++tab) {
            rig.key(Qt::Key_Tab);
            QQuickItem* focused = rig.window()->activeFocusItem();
            if (!focused || !focused->inherits("QQuickAbstractButton") || !focused->property("visualFocus").toBool()) continue;
            const bool up = focused->inherits("QQuickToolButton");
            if (!up && !focused->property("flat").toBool()) continue;
            const QImage shot = rig.grab();
            const QRect box = focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height())).toRect();
            const QString what = up ? u"up"_s : u"folder "_s + focused->property("text").toString();
            // The ring: the middle of each side.
            for (const QPoint at : {QPoint(box.left(), box.center().y()), QPoint(box.right(), box.center().y()),
                                    QPoint(box.center().x(), box.top()), QPoint(box.center().x(), box.bottom())})
                QVERIFY2(distance(shot.pixelColor(at), primary) < 60, qPrintable(what + u": no ring"_s));
            // The glyph stands out from the button's own background, inside the ring.
            const QColor background = shot.pixelColor(box.topLeft() + QPoint(4, 4));
            int strongest = 0;
            for (int y = box.top() + 4; y < box.bottom() - 3; ++y)
                for (int x = box.left() + 4; x < box.right() - 3; ++x)
                    strongest = std::max(strongest, distance(shot.pixelColor(x, y), background));
            QVERIFY2(strongest > 150, qPrintable(what + u": glyph contrast "_s + QString::number(strongest)));
            sawUp = sawUp || up;
            sawFolder = sawFolder || !up;
        }
        QVERIFY(sawUp);
        QVERIFY(sawFolder);
    }

    // Tab and Shift+Tab walk every control of a picker, its list included, around in one order,
    // and each shows its focus; Qt's own order left the list for good and stopped on the button
    // box, which shows none.
    void pickerTabReachesEveryControl_data() { keysGoToAnOpenPicker_data(); }
    void pickerTabReachesEveryControl() {
        QFETCH(QString, picker);
        QFETCH(int, page);
        QFETCH(QString, button);
        PickFolder folder;
        WindowRig rig({.prepare = withSettings(Json{{"isPluginsDisclaimerRead_v2", true}})});
        QObject* dialog = nullptr;
        openPickerOnItsPage(rig, page, picker, button, dialog);
        if (!dialog) return;
        goTo(rig, picker, folder.path());
        if (QTest::currentTestFailed()) return;
        QVERIFY(tabTo(rig, u"list"_s));
        QStringList order;
        do {
            order << focusStop(rig);
            QVERIFY2(showsFocus(rig), qPrintable(u"no focus shown on "_s + order.last()));
            rig.key(Qt::Key_Tab);
        } while (focusStop(rig) != order.first() && order.size() < 30);
        QCOMPARE(focusStop(rig), u"list"_s);
        for (const QString& stop : {u"up"_s, u"/"_s, u"Cancel"_s}) QVERIFY2(order.contains(stop), qPrintable(order.join(u", "_s)));
        // The path's last folder is a stop of its own.
        QVERIFY2(order.contains(QFileInfo(folder.path()).fileName()), qPrintable(order.join(u", "_s)));
        QCOMPARE(order.count(u"list"_s), 1);
        QStringList back;
        do {
            QTest::keyClick(rig.window(), Qt::Key_Tab, Qt::ShiftModifier);
            back.prepend(focusStop(rig));
            QVERIFY2(showsFocus(rig), qPrintable(u"no focus shown on "_s + back.first()));
        } while (back.size() < order.size());
        QCOMPARE(back, order);
    }

    // The list's current row scrolled out of view (the wheel, or Qt selecting the folder it came
    // from after going up): Tab or Shift+Tab to the list scrolls the row back into view, ringed.
    void pickerListShowsItsFocusedRow_data() { keysGoToAnOpenPicker_data(); }
    void pickerListShowsItsFocusedRow() {
        QFETCH(QString, picker);
        QFETCH(int, page);
        QFETCH(QString, button);
        QTemporaryDir many;
        for (int i = 0; i < 40; ++i) QDir(many.path()).mkpath(u"f-%1"_s.arg(i, 2, 10, QChar(u'0')));
        WindowRig rig({.prepare = withSettings(Json{{"isPluginsDisclaimerRead_v2", true}})});
        QObject* dialog = nullptr;
        openPickerOnItsPage(rig, page, picker, button, dialog);
        if (!dialog) return;
        goTo(rig, picker, many.path());
        if (QTest::currentTestFailed()) return;
        QVERIFY(tabTo(rig, u"list"_s));
        QQuickItem* list = pickerList(rig, picker);
        while (list->property("currentIndex").toInt() > 0) rig.key(Qt::Key_Up);
        QVERIFY(tabTo(rig, u"Cancel"_s));
        list->setProperty("contentY", list->property("contentHeight").toDouble() - list->height());
        rig.grab();
        QVERIFY(tabTo(rig, u"list"_s));
        rig.grab();
        QCOMPARE(rig.window()->activeFocusItem()->property("fileName").toString(), u"f-00"_s);
        QVERIFY(showsFocus(rig));
        QVERIFY(tabTo(rig, u"Cancel"_s, false));
        list->setProperty("contentY", list->property("contentHeight").toDouble() - list->height());
        rig.grab();
        QVERIFY(tabTo(rig, u"list"_s, false));
        rig.grab();
        QVERIFY(showsFocus(rig));
    }

    // From the keyboard alone: a folder of the list opens (Enter), the up arrow goes back (Tab,
    // Space), Cancel closes the picker with no answer, and a file is chosen (Enter on its row) or a
    // folder (its row, then Open).
    void pickerFinishedFromTheKeyboard_data() { keysGoToAnOpenPicker_data(); }
    void pickerFinishedFromTheKeyboard() {
        QFETCH(QString, picker);
        QFETCH(int, page);
        QFETCH(QString, button);
        PickFolder folder;
        WindowRig rig({.prepare = withSettings(Json{{"isPluginsDisclaimerRead_v2", true}})});
        QObject* dialog = nullptr;
        openPickerOnItsPage(rig, page, picker, button, dialog);
        if (!dialog) return;
        QSignalSpy accepted(dialog, SIGNAL(accepted()));
        QSignalSpy rejected(dialog, SIGNAL(rejected()));
        goTo(rig, picker, folder.path());
        if (QTest::currentTestFailed()) return;
        QQuickItem* list = pickerList(rig, picker);
        const bool folders = picker == u"folderPicker"_s;

        QVERIFY(tabTo(rig, u"list"_s));
        while (list->property("currentIndex").toInt() > 0) rig.key(Qt::Key_Up);
        rig.key(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(lists(list, folder.path(u"a-album"_s)), waitMs);
        QVERIFY(tabTo(rig, u"up"_s));
        rig.key(Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(lists(list, folder.path()), waitMs);
        rig.grab();
        QVERIFY(tabTo(rig, u"Cancel"_s));
        rig.key(Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(rejected.size(), 1, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), waitMs);

        // Opened again, it shows the same folder.
        openPicker(rig, picker, button, dialog);
        QTRY_VERIFY_WITH_TIMEOUT(lists(list, folder.path()), waitMs);
        rig.grab();
        QVERIFY(tabTo(rig, u"list"_s));
        while (list->property("currentIndex").toInt() > 0) rig.key(Qt::Key_Up);
        if (folders) {
            // Space picks the ringed row.
            rig.key(Qt::Key_Space);
            QVERIFY(tabTo(rig, u"Open"_s));
            rig.key(Qt::Key_Space);
        } else {
            rig.key(Qt::Key_Down);
            rig.key(Qt::Key_Down);
            QCOMPARE(list->property("currentIndex").toInt(), 2);
            rig.key(Qt::Key_Return);
        }
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, waitMs);
        const QUrl chosen = dialog->property(folders ? "selectedFolder" : "selectedFile").toUrl();
        QCOMPARE(chosen.toLocalFile(), folders ? folder.path(u"a-album"_s) : folder.path(u"c-pick.png"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), waitMs);
        QCOMPARE(rejected.size(), 1);
    }

    // Open chooses the folder the music-folder picker shows while no row is selected (a folder
    // without subfolders lists none), and the selected row's folder otherwise.
    void folderPickerOpenChoosesTheShownFolder_data() {
        QTest::addColumn<QString>("inside");   // the folder entered by a double click, if any
        QTest::addColumn<QString>("selected"); // the row then clicked once, if any
        QTest::addColumn<QString>("chosen");
        QTest::newRow("no subfolders") << u"b-empty"_s << QString() << u"b-empty"_s;
        QTest::newRow("a row selected") << QString() << u"a-album"_s << u"a-album"_s;
        QTest::newRow("inside, a row selected") << u"a-album"_s << u"inner"_s << u"a-album/inner"_s;
    }
    void folderPickerOpenChoosesTheShownFolder() {
        QFETCH(QString, inside);
        QFETCH(QString, selected);
        QFETCH(QString, chosen);
        PickFolder folder;
        WindowRig rig;
        QObject* dialog = nullptr;
        openFolderPickerOn(rig, folder.path(), dialog);
        if (!dialog || QTest::currentTestFailed()) return;
        QQuickItem* list = pickerList(rig, u"folderPicker"_s);
        const auto rowOf = [&](const QString& name) -> QQuickItem* {
            for (QQuickItem* row : list->property("contentItem").value<QQuickItem*>()->childItems())
                if (isListRow(row) && row->property("fileName").toString() == name) return row;
            return nullptr;
        };
        if (!inside.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(rowOf(inside), waitMs);
            QTest::mouseDClick(rig.window(), Qt::LeftButton, {}, WindowRig::centreOf(rowOf(inside)));
            QTRY_VERIFY_WITH_TIMEOUT(lists(list, folder.path(inside)), waitMs);
            rig.grab();
        }
        if (!selected.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(rowOf(selected), waitMs);
            rig.click(rowOf(selected));
        }
        openChooses(rig, dialog, folder.path(chosen));
    }

    // Every change of folder (Enter, a double click, a typed path, going up) shows the folder with
    // a row ringed, and Open chooses the folder shown until the user picks a row; a picked row (a
    // click, Space, an arrow, Home, End, a page key) is what Open chooses.
    void folderPickerOpenAfterAChangeOfFolder_data() {
        QTest::addColumn<QString>("start"); // the folder shown first, under the walk folder
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("ringed");
        QTest::addColumn<QString>("pick"); // none, a key, or "click " and a row's name
        QTest::addColumn<QString>("chosen");
        const QList<std::array<QString, 6>> rows{
            {QString(), u"enter"_s, u"a"_s, u"a1"_s, QString(), u"a"_s},
            {QString(), u"enter"_s, u"a"_s, u"a1"_s, u"space"_s, u"a/a1"_s},
            {QString(), u"enter"_s, u"a"_s, u"a1"_s, u"down"_s, u"a/a2"_s},
            {QString(), u"enter"_s, u"a"_s, u"a1"_s, u"end"_s, u"a/a3"_s},
            {QString(), u"double click"_s, u"b"_s, u"b1"_s, QString(), u"b"_s},
            {QString(), u"double click"_s, u"b"_s, u"b1"_s, u"click b2"_s, u"b/b2"_s},
            {QString(), u"double click"_s, u"b"_s, u"b1"_s, u"page down"_s, u"b/b3"_s},
            {QString(), u"typed"_s, u"a"_s, u"a1"_s, QString(), u"a"_s},
            {QString(), u"typed"_s, u"a"_s, u"a1"_s, u"home"_s, u"a/a1"_s},
            {u"b"_s, u"up"_s, QString(), u"b"_s, QString(), QString()},
            {u"b"_s, u"up"_s, QString(), u"b"_s, u"space"_s, u"b"_s},
            {u"b"_s, u"up"_s, QString(), u"b"_s, u"up"_s, u"a"_s},
        };
        for (const auto& [start, how, shown, ringed, pick, chosen] : rows)
            QTest::newRow(qPrintable(how + u", "_s + (pick.isEmpty() ? u"none picked"_s : pick)))
                << start << how << shown << ringed << pick << chosen;
    }
    void folderPickerOpenAfterAChangeOfFolder() {
        QFETCH(QString, start);
        QFETCH(QString, how);
        QFETCH(QString, shown);
        QFETCH(QString, ringed);
        QFETCH(QString, pick);
        QFETCH(QString, chosen);
        WalkFolder folder;
        WindowRig rig;
        QObject* dialog = nullptr;
        openFolderPickerOn(rig, folder.path(start), dialog);
        if (!dialog || QTest::currentTestFailed()) return;
        QQuickItem* list = pickerList(rig, u"folderPicker"_s);
        const auto focusedRow = [&] { return focusedRowName(rig); };
        if (how == u"enter"_s) {
            QTRY_COMPARE_WITH_TIMEOUT(focusedRow(), u"a"_s, waitMs);
            rig.key(Qt::Key_Return);
        } else if (how == u"double click"_s) {
            QTRY_VERIFY_WITH_TIMEOUT(rowNamed(list, shown), waitMs);
            QTest::mouseDClick(rig.window(), Qt::LeftButton, {}, WindowRig::centreOf(rowNamed(list, shown)));
        } else if (how == u"typed"_s) {
            goTo(rig, u"folderPicker"_s, folder.path(shown));
        } else {
            QVERIFY(tabTo(rig, u"up"_s));
            rig.key(Qt::Key_Space);
        }
        QTRY_VERIFY_WITH_TIMEOUT(lists(list, folder.path(shown)), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(focusedRow(), ringed, waitMs);
        checkFocusedRow(rig, list, false, u"ringed"_s, false);
        if (QTest::currentTestFailed()) return;

        static const QMap<QString, Qt::Key> keys{{u"space"_s, Qt::Key_Space}, {u"down"_s, Qt::Key_Down},
                                                 {u"up"_s, Qt::Key_Up},       {u"home"_s, Qt::Key_Home},
                                                 {u"end"_s, Qt::Key_End},     {u"page down"_s, Qt::Key_PageDown}};
        if (pick.startsWith(u"click "_s)) {
            QTRY_VERIFY_WITH_TIMEOUT(rowNamed(list, pick.mid(6)), waitMs);
            rig.click(rowNamed(list, pick.mid(6)));
        } else if (!pick.isEmpty()) {
            rig.key(keys.value(pick));
        }
        if (!pick.isEmpty()) {
            // The picked row is the current one, with the keyboard.
            const QString name = QFileInfo(chosen).fileName();
            QTRY_COMPARE_WITH_TIMEOUT(focusedRow(), name, waitMs);
            checkFocusedRow(rig, list, false, u"picked"_s);
            if (QTest::currentTestFailed()) return;
        }
        openChooses(rig, dialog, folder.path(chosen));
    }

    // The folder picker's ring and pick look apart: the row the keyboard rings after going into a
    // folder, or again after Tab, is drawn as the picked row is only once Space has picked it.
    void folderPickerRingLooksApartFromThePick() {
        WalkFolder folder;
        WindowRig rig;
        QObject* dialog = nullptr;
        openFolderPickerOn(rig, folder.path(u"a"_s), dialog);
        if (!dialog || QTest::currentTestFailed()) return;
        QQuickItem* list = pickerList(rig, u"folderPicker"_s);
        QTRY_VERIFY_WITH_TIMEOUT(isListRow(rig.window()->activeFocusItem()), waitMs);
        QQuickItem* row = rig.window()->activeFocusItem();
        QCOMPARE(row->property("fileName").toString(), u"a1"_s);
        // Inside the ring, right of the text.
        const QRect box = row->mapRectToScene(QRectF(0, 0, row->width(), row->height())).toRect();
        const QPoint inside(box.right() - 12, box.center().y());
        const QColor ringed = rig.grab().pixelColor(inside);
        QVERIFY(showsFocus(rig));
        // Ringed from Tab (the style's focus from the keyboard), it looks the same.
        QVERIFY(tabTo(rig, u"Cancel"_s));
        QVERIFY(tabTo(rig, u"list"_s, false));
        QCOMPARE(rig.window()->activeFocusItem(), row);
        QVERIFY(row->property("visualFocus").toBool());
        const QColor tabbed = rig.grab().pixelColor(inside);
        QVERIFY2(colourDistance(ringed, tabbed) < 12, qPrintable(ringed.name() + u" against "_s + tabbed.name()));
        rig.key(Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(list->property("currentItem").value<QQuickItem*>(), row, waitMs);
        const QColor picked = rig.grab().pixelColor(inside);
        QVERIFY(showsFocus(rig));
        QVERIFY2(colourDistance(ringed, picked) > 30, qPrintable(ringed.name() + u" against "_s + picked.name()));
    }

    // After every change of folder the list keeps the keyboard: its current row (the first one
    // going in, the folder it came from going up) is focused, ringed and in view, a file picker
    // opens it, the arrows, Home, End and the page keys move it, and Enter opens a folder.
    void pickerListKeepsTheKeyboard_data() {
        QTest::addColumn<QString>("picker");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("start"); // the folder shown first, under the walk folder
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("shown"); // the folder shown then
        QTest::addColumn<QString>("current");
        const QList<std::array<QString, 5>> ways{
            {u"enter"_s, QString(), u"enter"_s, u"a"_s, u"a1"_s},
            {u"double click"_s, QString(), u"double click"_s, u"b"_s, u"b1"_s},
            {u"typed path"_s, QString(), u"typed"_s, u"a"_s, u"a1"_s},
            {u"up"_s, u"b"_s, u"up"_s, QString(), u"b"_s},
            {u"path button"_s, u"b/b2"_s, u"path button"_s, QString(), u"b"_s},
            {u"backspace"_s, u"b"_s, u"backspace"_s, QString(), u"b"_s},
        };
        for (const auto& way : ways)
            addPickerRows(qPrintable(u", "_s + way[0]), [&](QTestData& row) { row << way[1] << way[2] << way[3] << way[4]; });
    }
    void pickerListKeepsTheKeyboard() {
        QFETCH(QString, picker);
        QFETCH(int, page);
        QFETCH(QString, button);
        QFETCH(QString, start);
        QFETCH(QString, how);
        QFETCH(QString, shown);
        QFETCH(QString, current);
        WalkFolder folder;
        WindowRig rig({.prepare = withSettings(Json{{"isPluginsDisclaimerRead_v2", true}})});
        QObject* dialog = nullptr;
        openPickerOnItsPage(rig, page, picker, button, dialog);
        if (!dialog) return;
        goTo(rig, picker, folder.path(start));
        if (QTest::currentTestFailed()) return;
        QQuickItem* list = pickerList(rig, picker);
        const bool files = picker != u"folderPicker"_s;

        if (how == u"enter"_s || how == u"backspace"_s) {
            QVERIFY(tabTo(rig, u"list"_s));
            while (list->property("currentIndex").toInt() > 0) rig.key(Qt::Key_Up);
            rig.key(how == u"enter"_s ? Qt::Key_Return : Qt::Key_Backspace);
        } else if (how == u"double click"_s) {
            QTRY_VERIFY_WITH_TIMEOUT(rowNamed(list, shown), waitMs);
            QTest::mouseDClick(rig.window(), Qt::LeftButton, {}, WindowRig::centreOf(rowNamed(list, shown)));
        } else if (how == u"typed"_s) {
            goTo(rig, picker, folder.path(shown));
        } else if (how == u"up"_s) {
            QVERIFY(tabTo(rig, u"up"_s));
            rig.key(Qt::Key_Space);
        } else {
            QQuickItem* pathButton = buttonNamed(rig, QFileInfo(folder.path()).fileName());
            QVERIFY(pathButton);
            rig.click(pathButton);
        }
        QTRY_VERIFY_WITH_TIMEOUT(lists(list, folder.path(shown)), waitMs);
        // The row Qt leaves focused, if any, may be another at first.
        const auto focusedRow = [&] { return focusedRowName(rig); };
        QTRY_COMPARE_WITH_TIMEOUT(focusedRow(), current, waitMs);
        // The folder picker only rings the row: Open chooses the folder shown until one is picked.
        checkFocusedRow(rig, list, files, u"after the change"_s, files);
        if (QTest::currentTestFailed()) return;

        const int count = list->property("count").toInt();
        QVERIFY(count >= 2);
        const QList<std::tuple<Qt::Key, int, QString>> steps{
            {Qt::Key_Home, 0, u"Home"_s},        {Qt::Key_Down, 1, u"Down"_s},          {Qt::Key_End, count - 1, u"End"_s},
            {Qt::Key_Up, count - 2, u"Up"_s},    {Qt::Key_PageUp, 0, u"Page Up"_s},     {Qt::Key_PageDown, count - 1, u"Page Down"_s},
            {Qt::Key_Home, 0, u"Home again"_s},
        };
        for (const auto& [key, row, name] : steps) {
            rig.key(key);
            QCOMPARE(list->property("currentIndex").toInt(), row);
            checkFocusedRow(rig, list, files, name);
            if (QTest::currentTestFailed()) return;
        }
        // Enter on the first row opens its folder.
        const QString first = rig.window()->activeFocusItem()->property("fileName").toString();
        rig.key(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(lists(list, folder.path(shown.isEmpty() ? first : shown + u'/' + first)), waitMs);
    }

    // A typed path leaves the keyboard in the list: on the focused row of the folder already shown
    // (an arrow moves it, and in a file picker it is the one Open opens), and in a folder without
    // rows, where Backspace goes up.
    void pickerListAfterATypedPath_data() {
        QTest::addColumn<QString>("picker");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("typed");
        addPickerRows(", the folder shown", [](QTestData& row) { row << u"a"_s; });
        addPickerRows(", a folder without rows", [](QTestData& row) { row << u"a/a1"_s; });
    }
    void pickerListAfterATypedPath() {
        QFETCH(QString, picker);
        QFETCH(int, page);
        QFETCH(QString, button);
        QFETCH(QString, typed);
        WalkFolder folder;
        WindowRig rig({.prepare = withSettings(Json{{"isPluginsDisclaimerRead_v2", true}})});
        QObject* dialog = nullptr;
        openPickerOnItsPage(rig, page, picker, button, dialog);
        if (!dialog) return;
        goTo(rig, picker, folder.path(u"a"_s));
        QQuickItem* list = pickerList(rig, picker);
        const bool files = picker != u"folderPicker"_s;
        QTRY_VERIFY_WITH_TIMEOUT(isListRow(rig.window()->activeFocusItem()), waitMs);
        goTo(rig, picker, folder.path(typed));
        if (QTest::currentTestFailed()) return;
        if (typed == u"a"_s) {
            QTRY_VERIFY2_WITH_TIMEOUT(isListRow(rig.window()->activeFocusItem()), qPrintable(focusedRowName(rig)), waitMs);
            checkFocusedRow(rig, list, files, u"after the typed path"_s, files);
            if (QTest::currentTestFailed()) return;
            const int from = rig.window()->activeFocusItem()->property("index").toInt();
            rig.key(Qt::Key_Down);
            QCOMPARE(list->property("currentIndex").toInt(), from + 1);
            checkFocusedRow(rig, list, files, u"Down"_s);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.window()->activeFocusItem(), list, waitMs);
        rig.key(Qt::Key_Backspace);
        QTRY_VERIFY_WITH_TIMEOUT(lists(list, folder.path(u"a"_s)), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(focusedRowName(rig), u"a1"_s, waitMs);
    }

    // Enter presses a focused button of a picker as Space does (up, Cancel); Backspace in the path
    // field deletes a letter and stays in the folder.
    void pickerButtonsTakeEnter_data() {
        QTest::addColumn<QString>("picker");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("button");
        addPickerRows("", [](QTestData&) {});
    }
    void pickerButtonsTakeEnter() {
        QFETCH(QString, picker);
        QFETCH(int, page);
        QFETCH(QString, button);
        WalkFolder folder;
        WindowRig rig({.prepare = withSettings(Json{{"isPluginsDisclaimerRead_v2", true}})});
        QObject* dialog = nullptr;
        openPickerOnItsPage(rig, page, picker, button, dialog);
        if (!dialog) return;
        QSignalSpy rejected(dialog, SIGNAL(rejected()));
        goTo(rig, picker, folder.path(u"b"_s));
        if (QTest::currentTestFailed()) return;
        QQuickItem* list = pickerList(rig, picker);

        QTest::keyClick(rig.window(), Qt::Key_L, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(rig.window()->activeFocusItem() && rig.window()->activeFocusItem()->inherits("QQuickTextInput"), waitMs);
        QQuickItem* pathField = rig.window()->activeFocusItem();
        const QString typed = pathField->property("text").toString();
        pathField->setProperty("cursorPosition", typed.size());
        rig.key(Qt::Key_Backspace);
        QCOMPARE(pathField->property("text").toString(), typed.chopped(1));
        QTest::qWait(0);
        QVERIFY(lists(list, folder.path(u"b"_s)));
        rig.key(Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!pathField->isVisible(), waitMs);
        QVERIFY(dialog->property("visible").toBool());

        QVERIFY(tabTo(rig, u"up"_s));
        rig.key(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(lists(list, folder.path()), waitMs);
        rig.grab();
        QVERIFY(tabTo(rig, u"Cancel"_s));
        rig.key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(rejected.size(), 1, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), waitMs);
    }

    // Space on a file picker's filter opens its list (or does nothing), and one Escape then cancels
    // the picker, closing the list with it; the window's keys are back after.
    void pickerFilterEscapeCancelsAtOnce_data() {
        QTest::addColumn<QString>("picker");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("space");
        // The music-folder picker has no filter.
        for (const bool space : {true, false})
            for (const auto& [name, picker, page, button] : {std::tuple{"plugin zip", u"zipPicker"_s, Pages::plugins, u"chooseZipButton"_s},
                                                              std::tuple{"wallpaper", u"bgImagePicker"_s, Pages::appearance, u"chooseWallpaperButton"_s},
                                                              std::tuple{"font", u"fontPicker"_s, Pages::appearance, u"chooseFontButton"_s}})
                QTest::newRow(qPrintable(QString::fromLatin1(name) + (space ? u", Space"_s : u", no Space"_s)))
                    << picker << int(page) << button << space;
    }
    void pickerFilterEscapeCancelsAtOnce() {
        QFETCH(QString, picker);
        QFETCH(int, page);
        QFETCH(QString, button);
        QFETCH(bool, space);
        WindowRig rig({.prepare = withSettings(Json{{"isPluginsDisclaimerRead_v2", true}})});
        QObject* dialog = nullptr;
        openPickerOnItsPage(rig, page, picker, button, dialog);
        if (!dialog) return;
        QSignalSpy rejected(dialog, SIGNAL(rejected()));
        const auto onFilter = [&] {
            const QQuickItem* item = rig.window()->activeFocusItem();
            return item && item->inherits("QQuickComboBox");
        };
        for (int press = 0; press < 30 && !onFilter(); ++press) rig.key(Qt::Key_Tab);
        QVERIFY(onFilter());
        QObject* list = rig.window()->activeFocusItem()->property("popup").value<QObject*>();
        QVERIFY(list);
        if (space) {
            rig.key(Qt::Key_Space);
            rig.grab();
        }
        rig.key(Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(rejected.size(), 1, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!list->property("visible").toBool(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().keyboardHandler().isRegistered(enterCode()), waitMs);
    }

    // An Open that is off looks off: its label in the theme's disabled colour, in the primary
    // colour once on. The row a file picker highlights as it opens is the one Open opens.
    void pickerOpenLooksOffWhileOff_data() {
        QTest::addColumn<QString>("picker");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("button");
        QTest::newRow("plugin zip") << u"zipPicker"_s << int(Pages::plugins) << u"chooseZipButton"_s;
        QTest::newRow("wallpaper") << u"bgImagePicker"_s << int(Pages::appearance) << u"chooseWallpaperButton"_s;
        QTest::newRow("font") << u"fontPicker"_s << int(Pages::appearance) << u"chooseFontButton"_s;
    }
    void pickerOpenLooksOffWhileOff() {
        QFETCH(QString, picker);
        QFETCH(int, page);
        QFETCH(QString, button);
        WalkFolder folder;
        WindowRig rig({.prepare = withSettings(Json{{"isPluginsDisclaimerRead_v2", true}})});
        QObject* dialog = nullptr;
        openPickerOnItsPage(rig, page, picker, button, dialog);
        if (!dialog) return;
        QQuickItem* list = pickerList(rig, picker);
        QVERIFY(list);
        // As it opens again on a folder with rows: the highlighted row is the one Open opens.
        goTo(rig, picker, folder.path());
        if (QTest::currentTestFailed()) return;
        rig.key(Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), waitMs);
        openPicker(rig, picker, button, dialog);
        QTRY_VERIFY_WITH_TIMEOUT(lists(list, folder.path()), waitMs);
        rig.grab();
        QTRY_VERIFY_WITH_TIMEOUT(buttonNamed(rig, u"Open"_s) && buttonNamed(rig, u"Open"_s)->isEnabled(), waitMs);
        checkFocusedRow(rig, list, true, u"opened"_s);
        if (QTest::currentTestFailed()) return;

        const AppearanceState& appearance = *rig.app().appearanceState();
        const QColor off = appearance.lerpBgColor(0.4);
        const QColor on = QColor::fromRgba(appearance.color(ColorType::primary));
        QVERIFY(colourDistance(off, on) > 150);
        goTo(rig, picker, folder.path(u"a/a1"_s));
        if (QTest::currentTestFailed()) return;
        QQuickItem* open = buttonNamed(rig, u"Open"_s);
        QVERIFY(open);
        QVERIFY(!open->isEnabled());
        QColor label = labelColour(rig, open);
        QVERIFY2(colourDistance(label, off) < 40, qPrintable(u"off: "_s + label.name()));
        goTo(rig, picker, folder.path(u"a"_s));
        if (QTest::currentTestFailed()) return;
        QTRY_VERIFY_WITH_TIMEOUT(open->isEnabled(), waitMs);
        label = labelColour(rig, open);
        QVERIFY2(colourDistance(label, on) < 40, qPrintable(u"on: "_s + label.name()));
    }

    void textDialogAnswers_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("how");
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::newRow("submit") << u"Road"_s << u"submitButton"_s << std::optional<QString>(u"Road"_s);
        QTest::newRow("enter") << u"Road"_s << u"enter"_s << std::optional<QString>(u"Road"_s);
        QTest::newRow("empty submit") << QString() << u"submitButton"_s << std::optional<QString>(QString());
        QTest::newRow("tap outside") << u"Road"_s << u"outside"_s << std::optional<QString>();
        QTest::newRow("escape") << u"Road"_s << u"escape"_s << std::optional<QString>();
    }
    void textDialogAnswers() {
        QFETCH(QString, typed);
        QFETCH(QString, how);
        QFETCH(std::optional<QString>, answer);
        WindowRig rig;
        QVERIFY(rig.start());
        std::optional<std::optional<QString>> result;
        auto asking = storeAnswer(rig.host().showTextDialog(u"New playlist"_s, u"Name"_s), &result);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"textDialogField"_s), waitMs);
        QQuickItem* field = rig.item(u"textDialogField"_s);
        QTRY_VERIFY_WITH_TIMEOUT(field->hasActiveFocus(), waitMs);
        QCOMPARE(field->property("placeholderText").toString(), u"Name"_s);
        // "T" is a binding of its own: typed into the field, it only types.
        type(rig, typed);
        QCOMPARE(field->property("text").toString(), typed);
        if (how == u"enter"_s) rig.key(Qt::Key_Return);
        else act(rig, how);
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), waitMs);
        QCOMPARE(*result, answer);
    }

    // A text the caller refuses is no answer: the dialog stays open with the text and says why
    // under the field, says it anew as the text is edited, and answers once the text is fine.
    void textDialogRefusalKeepsItOpen_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("enter") << u"enter"_s;
        QTest::newRow("submit") << u"submitButton"_s;
    }
    void textDialogRefusalKeepsItOpen() {
        QFETCH(QString, how);
        WindowRig rig;
        QVERIFY(rig.start());
        std::optional<std::optional<QString>> result;
        const UiHost::TextRefusal noSlash = [](const QString& text) -> std::optional<QString> {
            if (text.contains(u'/')) return u"No <b>slash</b>"_s;
            return std::nullopt;
        };
        auto asking = storeAnswer(rig.host().showTextDialog(u"New playlist"_s, u"Name"_s, noSlash), &result);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"textDialogField"_s) && rig.item(u"textDialogField"_s)->hasActiveFocus(), waitMs);
        QQuickItem* field = rig.item(u"textDialogField"_s);
        const auto submit = [&] {
            if (how == u"enter"_s) rig.key(Qt::Key_Return);
            else clickLaidOut(rig, how);
        };
        QCOMPARE(textOf(rig, u"textDialogRefusal"_s), QString());
        type(rig, u"a/b"_s);
        submit();
        QTRY_COMPARE_WITH_TIMEOUT(textOf(rig, u"textDialogRefusal"_s), u"No <b>slash</b>"_s, waitMs);
        QCOMPARE(rig.item(u"textDialogRefusal"_s)->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(!result.has_value());
        QVERIFY(rig.item(u"textDialog"_s));
        QCOMPARE(field->property("text").toString(), u"a/b"_s);
        rig.key(Qt::Key_Backspace);
        QCOMPARE(textOf(rig, u"textDialogRefusal"_s), u"No <b>slash</b>"_s);
        rig.key(Qt::Key_Backspace);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(rig, u"textDialogRefusal"_s), QString(), waitMs);
        submit();
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), waitMs);
        QCOMPARE(*result, std::optional<QString>(u"a"_s));
    }

    // The new-playlist question of the Playlists page refuses a name the player does not take
    // where it is typed, with its reason in the language at hand: the question stays with the name
    // and the reason under it, no playlist file is made, and a fine name then makes one. The
    // favourites' name is theirs as stored and as the window shows it in either language, also
    // before their file exists.
    void newPlaylistRefusesANameInTheQuestion_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason"); // a field of the text table
        QTest::newRow("favourites, English") << u"english"_s << u"Favourites"_s << u"phrase__name_of_favourites"_s;
        QTest::newRow("favourites, Russian") << u"russian"_s << u"Избранное"_s << u"phrase__name_of_favourites"_s;
        QTest::newRow("English favourites, Russian") << u"russian"_s << u"Favourites"_s << u"phrase__name_of_favourites"_s;
        QTest::newRow("Russian favourites, English") << u"english"_s << u"Избранное"_s << u"phrase__name_of_favourites"_s;
        QTest::newRow("favourites, trailing space") << u"english"_s << u"Favourites "_s << u"phrase__name_of_favourites"_s;
        QTest::newRow("favourites' file, English") << u"english"_s << u"__favourites__"_s << u"phrase__name_of_favourites"_s;
        QTest::newRow("favourites' file, Russian") << u"russian"_s << u"__favourites__"_s << u"phrase__name_of_favourites"_s;
        QTest::newRow("130 Cyrillic letters, English") << u"english"_s << QString(130, u'ж') << u"phrase__name_too_long"_s;
        QTest::newRow("130 Cyrillic letters, Russian") << u"russian"_s << QString(130, u'ж') << u"phrase__name_too_long"_s;
        QTest::newRow("slash, English") << u"english"_s << u"Мой/плейлист"_s << u"phrase__name_cannot_contain"_s;
        QTest::newRow("slash, Russian") << u"russian"_s << u"Мой/плейлист"_s << u"phrase__name_cannot_contain"_s;
    }
    void newPlaylistRefusesANameInTheQuestion() {
        QFETCH(QString, language);
        QFETCH(QString, name);
        QFETCH(QString, reason);
        WindowRig rig({.prepare = withSettings(Json{{"language", language.toStdString()}})});
        QVERIFY(rig.start());
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        PlaylistHandler* handler = rig.app().fsSource().playlistHandler();
        QVERIFY(handler);
        QStringList snackBars;
        QObject::connect(&rig.host(), &WindowHost::snackBarRequested, [&snackBars](const QString& t) { snackBars << t; });
        const EnLang english;
        const RuLang russian;
        const Lang& table = language == u"russian"_s ? static_cast<const Lang&>(russian) : english;
        QString expected = table.byField(reason);
        QVERIFY(!expected.isEmpty());
        if (reason == u"phrase__name_cannot_contain"_s) expected = Lang::fill(expected, u"/"_s);

        auto asking = rig.app().tapHandlers()->showCreatePlaylistDialog();
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"textDialogField"_s) && rig.item(u"textDialogField"_s)->hasActiveFocus(), waitMs);
        QQuickItem* field = rig.item(u"textDialogField"_s);
        rig.typeText(name);
        rig.key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(rig, u"textDialogRefusal"_s), expected, waitMs);
        QVERIFY(rig.item(u"textDialog"_s));
        QCOMPARE(field->property("text").toString(), name);
        QCOMPARE(QDir(rig.musicDir).entryList({u"*.m3u"_s}, QDir::Files | QDir::Hidden), QStringList{});

        QTest::keyClick(rig.window(), Qt::Key_A, Qt::ControlModifier);
        type(rig, u"Mix"_s);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(rig, u"textDialogRefusal"_s), QString(), waitMs);
        rig.key(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"textDialog"_s), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(handler->store().getPlaylists(), QStringList{u"Mix"_s}, waitMs);
        QCOMPARE(snackBars, QStringList{});
    }

    // Any name a file here can carry makes its playlist, under exactly that file name: the names
    // of another system's devices, a trailing space, markup, a dot, and the longest name that fits.
    void newPlaylistTakesWhatAFileHolds_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("Con") << u"Con"_s;
        QTest::newRow("Aux") << u"Aux"_s;
        QTest::newRow("trailing space") << u"Summer "_s;
        QTest::newRow("markup") << u"Мой <b>плейлист & Co"_s;
        QTest::newRow("trailing dot") << u"mix."_s;
        QTest::newRow("favourites, lower case") << u"favourites"_s;
        // 125 two-byte letters and ".m3u": 254 bytes.
        QTest::newRow("125 Cyrillic letters") << QString(125, u'ж');
    }
    void newPlaylistTakesWhatAFileHolds() {
        QFETCH(QString, name);
        WindowRig rig;
        QVERIFY(rig.start());
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        auto asking = rig.app().tapHandlers()->showCreatePlaylistDialog();
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"textDialogField"_s) && rig.item(u"textDialogField"_s)->hasActiveFocus(), waitMs);
        rig.typeText(name);
        QCOMPARE(rig.item(u"textDialogField"_s)->property("text").toString(), name);
        rig.key(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"textDialog"_s), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(QDir(rig.musicDir).entryList({u"*.m3u"_s}, QDir::Files | QDir::Hidden), QStringList{name + u".m3u"_s}, waitMs);
        QFile file(rig.musicDir + u'/' + name + u".m3u"_s);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("#EXTM3U"));
        QCOMPARE(rig.app().fsSource().playlistHandler()->store().getPlaylists(), QStringList{name});
    }

    // While the text field has the focus the keyboard is in its Input state, whatever state it
    // came from; when the dialog goes (answered or dismissed) that state and its keys return.
    void textFieldHoldsTheInputState_data() {
        QTest::addColumn<bool>("fromSidebar");
        QTest::addColumn<QString>("how");
        QTest::newRow("body, submit") << false << u"submitButton"_s;
        QTest::newRow("sidebar, escape") << true << u"escape"_s;
    }
    void textFieldHoldsTheInputState() {
        QFETCH(bool, fromSidebar);
        QFETCH(QString, how);
        WindowRig rig;
        QVERIFY(rig.start());
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        FocusManagerState& focus = *rig.app().focusManagerState();
        if (fromSidebar) focus.onSidebarClick(0);
        const QString before = focus.stateName();
        QCOMPARE(before, fromSidebar ? u"SidebarNav"_s : u"BodyNav"_s);
        std::optional<std::optional<QString>> result;
        auto asking = storeAnswer(rig.host().showTextDialog(u"New playlist"_s, u"Name"_s), &result);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"textDialogField"_s), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(focus.stateName(), u"Input"_s, waitMs);
        type(rig, u"ab"_s);
        QCOMPARE(focus.stateName(), u"Input"_s);
        act(rig, how);
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(focus.stateName(), before, waitMs);
        // The state's own keys work again.
        QVERIFY(rig.app().keyboardHandler().isRegistered(
            KeyboardHandler::buildKeyCode(u"Arrow Down"_s, false, false, KeyEventType::down)));
    }

    void renameFileAnswers_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::newRow("overwrite") << u"overwriteButton"_s << std::optional<QString>(u"overwrite"_s);
        QTest::newRow("rename") << u"renameButton"_s << std::optional<QString>(u"rename"_s);
        QTest::newRow("cancel") << u"cancelButton"_s << std::optional<QString>(u"cancel"_s);
        QTest::newRow("tap outside") << u"outside"_s << std::optional<QString>();
        QTest::newRow("escape") << u"escape"_s << std::optional<QString>();
    }
    void renameFileAnswers() {
        QFETCH(QString, how);
        QFETCH(std::optional<QString>, answer);
        WindowRig rig;
        QVERIFY(rig.start());
        std::optional<std::optional<QString>> result;
        auto asking = storeAnswer(rig.host().showRenameFileDialog(u"/music/a (1).mp3"_s), &result);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"renameFileDialog"_s), waitMs);
        QCOMPARE(rig.item(u"dialogTitle"_s)->property("text").toString(), u"The file already exists"_s);
        QCOMPARE(rig.item(u"proposedPathText"_s)->property("text").toString(),
                 u"Create a new file named\n\"/music/a (1).mp3\"?"_s);
        act(rig, how);
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), waitMs);
        QCOMPARE(*result, answer);
    }

    void priorityAnswers_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::newRow("mine") << u"mineButton"_s << std::optional<QString>(u"self"_s);
        QTest::newRow("partner") << u"partnerButton"_s << std::optional<QString>(u"partner"_s);
        QTest::newRow("as is") << u"asIsButton"_s << std::optional<QString>(u"asIs"_s);
        QTest::newRow("closed by the run") << u"code"_s << std::optional<QString>();
    }
    // Neither a tap outside nor Escape closes it; its buttons do, and so does the sync run.
    void priorityAnswers() {
        QFETCH(QString, how);
        QFETCH(std::optional<QString>, answer);
        WindowRig rig;
        QVERIFY(rig.start());
        std::optional<std::optional<QString>> result;
        auto asking = storeAnswer(rig.host().showPriorityDialog(), &result);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"priorityDialog"_s), waitMs);
        act(rig, u"outside"_s);
        act(rig, u"escape"_s);
        QCoreApplication::processEvents();
        QVERIFY(!result.has_value());
        QVERIFY(rig.item(u"priorityDialog"_s));
        if (how == u"code"_s) rig.host().closePriorityDialog();
        else act(rig, how);
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), waitMs);
        QCOMPARE(*result, answer);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"priorityDialog"_s), waitMs);
    }

    // The help button explains the answers over the question, which stays open beneath.
    void priorityHelpOpensTheModes() {
        WindowRig rig;
        QVERIFY(rig.start());
        std::optional<std::optional<QString>> result;
        auto asking = storeAnswer(rig.host().showPriorityDialog(), &result);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"modesHelpButton"_s), waitMs);
        clickLaidOut(rig, u"modesHelpButton"_s);
        QCOMPARE(rig.host().routeNames(), (QStringList{u"PriorityDialog"_s, u"ModesPlaylistInfoDialog"_s}));
    }

    // The large cover fits a small window: at most its size less the dialog margins.
    void coverFitsTheWindow_data() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<double>("size");
        QTest::newRow("769 x 501") << QSize(769, 501) << 453.0;
        QTest::newRow("1600 x 1000") << QSize(1600, 1000) << 500.0;
    }
    void coverFitsTheWindow() {
        QFETCH(QSize, window);
        QFETCH(double, size);
        WindowRig rig;
        QVERIFY(rig.start(window));
        QVERIFY(rig.host().pushRoute(u"CoverDialog"_s, WindowHost::RouteKind::dialog));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"coverPicture"_s), waitMs);
        QCOMPARE(rig.item(u"coverPicture"_s)->width(), size);
        QCOMPARE(rig.item(u"coverPicture"_s)->property("picture").toString(), u"image://picture/logo"_s);
        act(rig, u"escape"_s);
        QTRY_COMPARE_WITH_TIMEOUT(rig.host().routeCount(), 0, waitMs);
    }

    // Both mode explanations show their three animations.
    void modesShowTheirAnimations_data() {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("sync modes") << u"ModesInfoDialog"_s;
        QTest::newRow("playlist answers") << u"ModesPlaylistInfoDialog"_s;
    }
    void modesShowTheirAnimations() {
        QFETCH(QString, dialog);
        WindowRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.host().pushRoute(dialog, WindowHost::RouteKind::dialog));
        QTRY_COMPARE_WITH_TIMEOUT(rig.items(u"modeAnimation"_s).size(), 3, waitMs);
        for (QQuickItem* animation : rig.items(u"modeAnimation"_s))
            QTRY_COMPARE_WITH_TIMEOUT(animation->property("status").toInt(), 1 /* Ready */, waitMs);
    }

    // A dialog still open when the window goes answers nothing, so its caller ends.
    void windowGoingAnswersNothing() {
        WindowRig rig;
        QVERIFY(rig.start());
        std::optional<std::optional<QString>> result;
        auto asking = storeAnswer(rig.host().showPriorityDialog(), &result);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"priorityDialog"_s), waitMs);
        rig.close();
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), waitMs);
        QCOMPARE(*result, std::nullopt);
    }

    // A row adds to that playlist; "New playlist" asks for a name, refuses a taken or unusable one
    // in the question, which stays open with the name and the reason under it (and this dialog
    // behind it), and adds to a new one otherwise.
    void addToPlaylist_data() {
        QTest::addColumn<QString>("choice"); // a playlist row, or a new name
        QTest::addColumn<QString>("calls");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("existing") << u"row"_s << u"add:Road:1"_s << QString();
        QTest::newRow("new") << u"Fresh"_s << u"new:Fresh:1"_s << QString();
        QTest::newRow("taken name") << u"Road"_s << QString() << u"The file Road already exists"_s;
        QTest::newRow("favourites' file name") << u"__favourites__"_s << QString() << u"This name belongs to the favourites"_s;
        QTest::newRow("favourites' shown name") << u"Favourites"_s << QString() << u"This name belongs to the favourites"_s;
        QTest::newRow("refused name") << u"a/b"_s << QString() << u"A file name cannot contain \"/\""_s;
        QTest::newRow("empty name") << QString() << QString() << QString();
    }
    void addToPlaylist() {
        QFETCH(QString, choice);
        QFETCH(QString, calls);
        QFETCH(QString, refusal);
        WindowRig rig;
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        PlaylistHandler* handler = rig.app().fsSource().playlistHandler();
        QVERIFY(handler);
        QVERIFY(handler->createPlaylist(u"Road"_s));
        QVERIFY(rig.start());
        QStringList made;
        const auto record = [&made](const QString& kind) {
            return [&made, kind](const QString& name, const MusicItemList& tracks) {
                made << kind + u':' + name + u':' + QString::number(tracks.size());
                return done();
            };
        };
        MusicItemPtr track = fileTrack(u"/nowhere/a.mp3"_s, Tags{.title = u"a"_s});
        QStringList snackBars;
        QObject::connect(&rig.host(), &WindowHost::snackBarRequested, [&snackBars](const QString& t) { snackBars << t; });
        rig.host().showAddToPlaylistDialog({record(u"add"_s), record(u"new"_s), {track}});
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"addToPlaylistDialog"_s), waitMs);
        QCOMPARE(rig.items(u"playlistRow"_s).size(), 1);
        if (choice == u"row"_s) {
            clickLaidOut(rig, u"playlistRow"_s);
        } else {
            clickLaidOut(rig, u"newPlaylistButton"_s);
            QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"textDialogField"_s), waitMs);
            QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"textDialogField"_s)->hasActiveFocus(), waitMs);
            type(rig, choice);
            clickLaidOut(rig, u"submitButton"_s);
            if (!refusal.isEmpty()) {
                QTRY_COMPARE_WITH_TIMEOUT(textOf(rig, u"textDialogRefusal"_s), refusal, waitMs);
                QCOMPARE(rig.item(u"textDialogField"_s)->property("text").toString(), choice);
                rig.key(Qt::Key_Escape);
            }
            QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"textDialog"_s), waitMs);
        }
        if (!calls.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(made, QStringList{calls}, waitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"addToPlaylistDialog"_s), waitMs);
            return;
        }
        QCOMPARE(snackBars, QStringList{});
        QVERIFY(made.isEmpty());
        QVERIFY(rig.item(u"addToPlaylistDialog"_s));
        QCOMPARE(rig.host().routeNames(), QStringList{u"AddToPlaylistDialog"_s});
    }
};

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
