// The window with the real states, offscreen: layout choice, keys, snack bars, routes, icons,
// shared buttons and the folder choice. Any QML warning fails the test.
#include "fs/fs_source_helpers.h"
#include "logic/EqPresets.h"
#include "logic/KeyboardHandler.h"
#include "logic/fs/FsSource.h"
#include "logic/fs/PlaylistHandler.h"
#include "logic/async.h"
#include "logic/files.h"
#include "logic/lang/RuLang.h"
#include "logic/playback/Playback.h"
#include "logic/tapHandlers.h"
#include "logic/fs/FsSource.h"
#include "states/AppState.h"
#include "states/AppearanceState.h"
#include "states/DownloadsState.h"
#include "states/FocusManagerState.h"
#include "states/NetworkState.h"
#include "states/PlaybackState.h"
#include "view/AppearancePage.h"
#include "view/EqualizerModel.h"
#include "view/PlaylistEditor.h"
#include "plugins/plugin_server_helpers.h"
#include "view/PluginsCatalogue.h"
#include "view/SheetController.h"
#include "view/WindowHost.h"
#include "view/models/ContentsState.h"
#include "view/iconsMap.h"
#include "view/plugins_page_helpers.h"
#include "view/queue_screens_helpers.h"
#include "view/management_screens_helpers.h"
#include "view/window_helpers.h"

#include <cerrno>


#include <QPalette>
#include <QQmlApplicationEngine>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
constexpr int waitMs = 5000;

// Pixels of the image inside the rectangle that differ from the colour at its top-left corner.
int inkIn(const QImage& image, QRect rect) {
    rect = rect.intersected(image.rect());
    if (rect.isEmpty()) return 0;
    const QRgb background = image.pixel(rect.topLeft());
    int ink = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixel(x, y) != background) ++ink;
    return ink;
}

QRect sceneRect(const QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
}

MusicItemPtr trackOf(const QString& sourceId, const QString& title) {
    MusicItemPtr track = fileTrack(u"/nowhere/"_s + title + u".mp3"_s, Tags{.title = title});
    track->sourceId = sourceId;
    return track;
}

// Keeps the task's answer once it has one.
template <class T> QCoro::Task<> storeAnswer(QCoro::Task<T> task, std::optional<T>* answer) {
    *answer = co_await std::move(task);
}

QStringList sourcesOf(const MusicItemList& tracks) {
    QStringList ids;
    for (const auto& track : tracks) ids << track->sourceId;
    return ids;
}

// A dialog component for the route tests: two buttons that answer, placed in the window's centre.
const QByteArray confirmDialogQml = R"(
import QtQuick
import Corvane
Rectangle {
    property int routeId
    property string heading
    property string content
    property string confirmLabel
    property string cancelLabel
    objectName: "testDialog"
    anchors.centerIn: parent
    width: 200; height: 100
    color: "black"
    Rectangle { objectName: "confirm"; width: 100; height: 100; color: "green"
        MouseArea { anchors.fill: parent; onClicked: WindowHost.answerRoute(routeId, true) } }
    Rectangle { objectName: "cancel"; x: 100; width: 100; height: 100; color: "red"
        MouseArea { anchors.fill: parent; onClicked: WindowHost.answerRoute(routeId, false) } }
}
)";

// The shared buttons side by side over the window, for the screenshots.
const QByteArray buttonGalleryQml = R"(
import QtQuick
import Corvane
import "qrc:/Corvane/view/qml/components"
Rectangle {
    width: parent.width; height: parent.height; color: AppearanceState.bgColor
    Flow {
        anchors.fill: parent; anchors.margins: 24; spacing: 16
        StandardButton { text: "Choose" }
        OutlinedStandardButton { text: "Reload"; iconCodePoint: Icons.glyphs.plus }
        OutlinedStandardButton { iconCodePoint: Icons.codePoint("pencil") }
        AllOutlinedStandardButton { iconCodePoint: Icons.glyphs.gear }
        SimpleButton { text: "Install"; iconCodePoint: Icons.glyphs.download }
        ToPageButton { text: "Key bindings" }
        LinkButton { text: "How does it work?" }
        KeyMappingButton { text: "<Ctrl>-P" }
        ListButton { width: 240; text: "Settings"; iconCodePoint: Icons.glyphs.gear; isFocused: true }
        TabButton { text: "Tracks"; iconName: "music_note"; isChosen: true }
        TabButton { text: "Artists"; iconName: "artist" }
        ScrollButton { iconCodePoint: Icons.glyphs.caret_left; enabled: false }
        ScrollButton { iconCodePoint: Icons.glyphs.caret_right }
        FilterButton { text: "All" }
        ActionButton { width: 200; text: "Add to queue"; iconCodePoint: Icons.codePoint("plus"); isFocused: true }
        ThemedSlider { width: 200; value: 0.4 }
        ThemedCheckBox { text: "Enabled"; checked: true }
        Item { width: 240; height: 200
            CustomActionButton { text: "Shuffle"; iconCodePoint: Icons.codePoint("shuffle") } }
    }
}
)";

// A small catalogue for the Plugins page's screens; its first entry's details are its own.
Json pluginScreenEntries() {
    return Json::parse(R"([
        {"name": "radio-garden", "title": "Radio Garden", "longtitle": "Radio Garden: live stations of the world",
         "descr": "Listen to thousands of live radio stations from around the globe.", "downloads": 1542,
         "author": "mira", "approved_by": "corvane", "version": "1.4.2", "minimum_app_version": "1.3.0",
         "permissions": "network", "published_at": "2026-09-12", "unpacked_size": 48211,
         "readme_md": "## Radio Garden\nBrowse stations by **city** and *country*.<br>Save your favourites.\n\n- Live streams\n- Search by name\n\n`v1.4.2` fixes station logos."},
        {"name": "lyrics-finder", "title": "Lyrics finder", "descr": "Synced lyrics for the track that plays.",
         "downloads": 873},
        {"name": "podcasts", "title": "Podcasts", "longtitle": "Podcasts from open feeds",
         "descr": "Subscribe to podcasts and play episodes.", "downloads": 311, "author": "jo"}
    ])");
}

const QByteArray testPageQml = R"(
import QtQuick
Rectangle { property int routeId; property string caption; objectName: "testPage"; anchors.fill: parent; color: "navy" }
)";
} // namespace

class TestWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    void init() {
        // A QML warning is a fault of the screens.
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }

    // ---- The root

    // The screens get the root's own states as singletons; the window goes before the states.
    void singletonsAreTheRootsStates() {
        WindowRig rig;
        QVERIFY(rig.start());
        QQmlEngine* engine = rig.app().engine();
        const auto singleton = [engine](const char* name) {
            return engine->singletonInstance<QObject*>(qmlTypeId("Corvane", 1, 0, name));
        };
        App& app = rig.app();
        QCOMPARE(singleton("AppState"), app.appState());
        QCOMPARE(singleton("AppearanceState"), app.appearanceState());
        QCOMPARE(singleton("PlaybackState"), app.playbackState());
        QCOMPARE(singleton("NetworkState"), app.networkState());
        QCOMPARE(singleton("DownloadsState"), app.downloadsState());
        QCOMPARE(singleton("FocusManagerState"), app.focusManagerState());
        QCOMPARE(singleton("WindowHost"), &app.host());
        QCOMPARE(rig.window()->title(), u"Corvane"_s);
        QVERIFY(!QGuiApplication::windowIcon().isNull());

        QStringList gone;
        const auto record = [&gone](QObject* object, const QString& name) {
            QObject::connect(object, &QObject::destroyed, [&gone, name] { gone << name; });
        };
        record(rig.window(), u"window"_s);
        record(app.appState(), u"AppState"_s);
        record(app.downloadsState(), u"DownloadsState"_s);
        record(app.focusManagerState(), u"FocusManagerState"_s);
        rig.close();
        QCOMPARE(gone, (QStringList{u"window"_s, u"FocusManagerState"_s, u"AppState"_s, u"DownloadsState"_s}));
    }

    // The theme follows the appearance state at once: colours and the font with its fallbacks.
    void themeFollowsTheAppearance() {
        WindowRig rig;
        QVERIFY(rig.start());
        QQuickWindow* window = rig.window();
        AppearanceState& appearance = *rig.app().appearanceState();
        QCOMPARE(window->color(), QColor::fromRgba(appearance.color(ColorType::bg)));
        QCOMPARE(window->property("font").value<QFont>().families(),
                 (QStringList{u"Roboto"_s, u"Lato"_s, u"Arial"_s}));

        appearance.changeColor_n(ColorType::bg, 0xFF102030);
        appearance.changeColor_n(ColorType::primary, 0xFFAA5500);
        QCOMPARE(window->color(), QColor(0x10, 0x20, 0x30));
        QCOMPARE(window->property("palette").value<QObject*>()->property("buttonText").value<QColor>(), QColor(0xAA, 0x55, 0x00));
        const QImage image = rig.grab();
        QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2).rgb(), QColor(0x10, 0x20, 0x30).rgb());
    }

    // A loaded font goes first, the fallbacks after it; resetting it brings back Roboto.
    void fontChangeRethemesTheWindow() {
        const QString roboto = u"/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf"_s;
        if (!QFileInfo::exists(roboto)) QSKIP("no Roboto font file");
        WindowRig rig;
        QVERIFY(rig.start());
        AppearanceState& appearance = *rig.app().appearanceState();
        QCOMPARE(waitForTask(appearance.changeFont(roboto)), std::nullopt);
        const auto families = [&rig] { return rig.window()->property("font").value<QFont>().families(); };
        QCOMPARE(families(), (QStringList{roboto, u"Roboto"_s, u"Lato"_s, u"Arial"_s}));
        QCOMPARE(rig.item(u"headline"_s)->property("font").value<QFont>().family(), roboto);
        appearance.resetFont();
        QCOMPARE(families(), (QStringList{u"Roboto"_s, u"Lato"_s, u"Arial"_s}));
    }

    // A language change re-reads the texts of the window at once.
    void languageChangeRetitlesTheWindow() {
        WindowRig rig;
        QVERIFY(rig.start());
        rig.app().appState()->getSidebarButtonOnTaps().at(int(Pages::settings))();
        QQuickItem* headline = rig.item(u"headline"_s);
        QCOMPARE(headline->property("text").toString(), u"Settings"_s);
        rig.app().appearanceState()->setLang(std::make_shared<const RuLang>());
        QCOMPARE(headline->property("text").toString(), RuLang().Settings);
        QVERIFY(headline->property("text").toString() != u"Settings"_s);
    }

    // The states start in their order, the window after them.
    void statesStartInOrder() {
        StdoutCapture capture;
        WindowRig rig;
        const QByteArray made = capture.take();
        qsizetype at = -1;
        for (const QByteArray& mark : {QByteArray("📓 AppState: Creating FsSource"), QByteArray("🌺 AppearanceState: "),
                                       QByteArray("BindingsHandler: ")}) {
            const qsizetype found = made.indexOf(mark, at + 1);
            QVERIFY2(found > at, mark.constData());
            at = found;
        }
        QVERIFY(!made.contains("Main window loaded"));
        QVERIFY(rig.start());
        const QByteArray started = capture.take();
        QVERIFY(started.contains("Main window loaded"));
        // The offscreen screen is 800 x 600: more than 768 by more than 500.
        QVERIFY(started.contains("No orientation restriction"));
    }

    // ---- Layout

    void layoutFollowsTheWindowSize_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("wide");
        QTest::newRow("768x900 narrow") << QSize(768, 900) << false;
        QTest::newRow("769x501 wide") << QSize(769, 501) << true;
        QTest::newRow("1200x500 narrow") << QSize(1200, 500) << false;
        QTest::newRow("769x500 narrow") << QSize(769, 500) << false;
        QTest::newRow("1600x1000 wide") << QSize(1600, 1000) << true;
        QTest::newRow("700x900 narrow") << QSize(700, 900) << false;
    }
    void layoutFollowsTheWindowSize() {
        QFETCH(QSize, size);
        QFETCH(bool, wide);
        WindowRig rig;
        // Start in the other layout, so the size given is a switch.
        QVERIFY(rig.start(wide ? QSize(700, 900) : QSize(1600, 1000)));
        QVERIFY(rig.resize(size));
        QTRY_COMPARE_WITH_TIMEOUT(rig.app().appState()->isWide, wide, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(wide ? u"mainPageWide"_s : u"mainPage"_s), waitMs);
        QVERIFY(!rig.item(wide ? u"mainPage"_s : u"mainPageWide"_s)); // the other layout is gone
    }

    // The wide layout has no player sheet: becoming wide closes it (and tells the appearance), and
    // a live resize within the wide layout does not do it again and again.
    void wideLayoutClosesThePlayerSheetOnce() {
        WindowRig rig;
        QVERIFY(rig.start({700, 900}));
        AppState& state = *rig.app().appState();
        QList<OpenDegree> toggles;
        state.setOnSheetControlsToggle([&toggles](OpenDegree degree) { toggles << degree; });
        state.onControlsSheetChanged(1.0, 0.1);
        QCOMPARE(state.controlsSheetDegree(), OpenDegree::opened);
        toggles.clear();

        QVERIFY(rig.resize({1000, 700}));
        QTRY_COMPARE_WITH_TIMEOUT(state.controlsSheetDegree(), OpenDegree::closed, waitMs);
        QCOMPARE(toggles, QList<OpenDegree>{OpenDegree::closed});
        for (const QSize size : {QSize(1010, 700), QSize(1100, 720), QSize(1300, 900)}) QVERIFY(rig.resize(size));
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(toggles, QList<OpenDegree>{OpenDegree::closed});

        QVERIFY(rig.resize({700, 900}));
        QVERIFY(rig.resize({1000, 700}));
        QTRY_COMPARE_WITH_TIMEOUT(toggles.size(), 2, waitMs);
    }

    // ---- Keys

    // Tab, Shift+Tab and the arrows run the key bindings only: Qt's focus stays where it was.
    void focusKeysReachTheBindingsOnly_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("shift");
        QTest::newRow("Tab") << int(Qt::Key_Tab) << false;
        QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << true;
        QTest::newRow("Left") << int(Qt::Key_Left) << false;
        QTest::newRow("Right") << int(Qt::Key_Right) << false;
        QTest::newRow("Up") << int(Qt::Key_Up) << false;
        QTest::newRow("Down") << int(Qt::Key_Down) << false;
    }
    void focusKeysReachTheBindingsOnly() {
        QFETCH(int, key);
        QFETCH(bool, shift);
        WindowRig rig;
        QVERIFY(rig.start());
        QQuickItem* pair = rig.create(R"(
import QtQuick
import QtQuick.Controls.Basic
Row {
    Button { id: a; objectName: "a"; text: "a"; focusPolicy: Qt.StrongFocus
        KeyNavigation.right: b; KeyNavigation.left: b; KeyNavigation.up: b; KeyNavigation.down: b }
    Button { id: b; objectName: "b"; text: "b"; focusPolicy: Qt.StrongFocus }
})");
        QVERIFY(pair);
        QQuickItem* a = rig.item(u"a"_s);
        a->forceActiveFocus();
        QCOMPARE(rig.window()->activeFocusItem(), a);

        KeyboardHandler& keys = rig.app().keyboardHandler();
        const QString code = KeyboardHandler::buildKeyCode(KeyboardHandler::keyLabel(key), false, shift, KeyEventType::down);
        int runs = 0;
        keys.registerCode(code, [&runs] { ++runs; });
        rig.key(key, shift ? Qt::ShiftModifier : Qt::NoModifier);
        QCOMPARE(runs, 1);
        QCOMPARE(rig.window()->activeFocusItem(), a);
    }

    // A focused text field gets what is typed, arrows included, and the dispatcher sees it too.
    void textFieldStillGetsKeys() {
        WindowRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.create(R"(
import QtQuick
import QtQuick.Controls.Basic
TextField { objectName: "field"; width: 200 })"));
        QQuickItem* field = rig.item(u"field"_s);
        field->forceActiveFocus();
        int runs = 0;
        rig.app().keyboardHandler().registerCode(
            KeyboardHandler::buildKeyCode(KeyboardHandler::keyLabel(Qt::Key_B), false, false, KeyEventType::down),
            [&runs] { ++runs; });
        QTest::keyClick(rig.window(), 'a');
        QTest::keyClick(rig.window(), 'b');
        rig.key(Qt::Key_Left);
        QTest::keyClick(rig.window(), 'c');
        QCOMPARE(field->property("text").toString(), u"acb"_s);
        QCOMPARE(runs, 1);
    }

    // ---- Snack bars

    // One at a time, in the order asked, each closing by itself.
    void snackBarsOneAfterAnother() {
        WindowRig rig;
        rig.host().snackBarDurationMs = 300;
        QVERIFY(rig.start());
        QQuickItem* area = rig.item(u"snackBarArea"_s);
        QQuickItem* text = rig.item(u"snackBarText"_s);
        rig.host().showSnackBar(u"first"_s);
        rig.host().showSnackBar(u"second"_s);
        QVERIFY(area->isVisible());
        QCOMPARE(text->property("text").toString(), u"first"_s);
        QTRY_COMPARE_WITH_TIMEOUT(text->property("text").toString(), u"second"_s, waitMs);
        QVERIFY(area->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!area->isVisible(), waitMs);
    }

    void snackBarMarginsByLayout_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("bottom");
        QTest::newRow("narrow 700x900") << QSize(700, 900) << 15 << 50;
        QTest::newRow("wide 769x501") << QSize(769, 501) << 25 << 90;
        QTest::newRow("wide 1600x1000") << QSize(1600, 1000) << 25 << 90;
    }
    void snackBarMarginsByLayout() {
        QFETCH(QSize, size);
        QFETCH(int, side);
        QFETCH(int, bottom);
        WindowRig rig;
        QVERIFY(rig.start(size));
        rig.host().showSnackBar(u"<b>Saved</b>"_s);
        QQuickItem* area = rig.item(u"snackBarArea"_s);
        QQuickItem* box = rig.item(u"snackBar"_s);
        QCOMPARE(sceneRect(area), QRect(side, size.height() - bottom - int(area->height()), size.width() - 2 * side,
                                        int(area->height())));
        // The box is centred in the area, framed in the primary colour; plugin text stays plain.
        const QRect boxRect = sceneRect(box);
        QVERIFY(qAbs((boxRect.left() - side) - (size.width() - side - boxRect.right() - 1)) <= 1);
        QCOMPARE(box->property("border").value<QObject*>()->property("color").value<QColor>(),
                 QColor::fromRgba(rig.app().appearanceState()->color(ColorType::primary)));
        QCOMPARE(rig.item(u"snackBarText"_s)->property("textFormat").toInt(), int(Qt::PlainText));
    }

    // A long text wraps inside the margins.
    void snackBarWrapsLongText() {
        WindowRig rig;
        QVERIFY(rig.start({700, 900}));
        rig.host().showSnackBar(QString(u"word "_s).repeated(80));
        QQuickItem* box = rig.item(u"snackBar"_s);
        QVERIFY(box->width() <= 700 - 30);
        QVERIFY(rig.item(u"snackBarText"_s)->property("lineCount").toInt() > 1);
    }

    // Asked before the window exists (the key-mappings message at start): shown once it is up.
    void snackBarAskedBeforeTheWindow() {
        // A full disk while the root is made: the default key mappings cannot be written.
        WindowRig rig({.prepare = [](const TempXdg&) { setWriteFault(WriteStep::flush, ENOSPC); }});
        setWriteFault(std::nullopt);
        QVERIFY(!rig.host().hasWindow());
        rig.host().showSnackBar(u"early"_s);
        QVERIFY(rig.start());
        QQuickItem* text = rig.item(u"snackBarText"_s);
        QVERIFY(rig.item(u"snackBarArea"_s)->isVisible());
        QCOMPARE(text->property("text").toString(), u"early"_s);
        QTRY_COMPARE_WITH_TIMEOUT(text->property("text").toString(), u"Couldn't save default to file. Filesystem error"_s,
                                  waitMs);
    }

    // With a readable key mappings file nothing is shown at start.
    void noSnackBarAtAPlainStart() {
        WindowRig rig;
        QVERIFY(rig.start());
        QVERIFY(!rig.item(u"snackBarArea"_s)->isVisible());
    }

    // A messenger taken now shows later, also after the host is gone (then it only logs).
    void messengerOutlivesItsView() {
        auto rig = std::make_unique<WindowRig>();
        QVERIFY(rig->start());
        const auto show = rig->host().getSnackBarMessangerFunc();
        show(u"later"_s);
        QCOMPARE(rig->item(u"snackBarText"_s)->property("text").toString(), u"later"_s);
        rig.reset();
        show(u"after the window"_s); // no crash
    }

    // A horizontal swipe closes the snack bar before its time.
    void swipeClosesTheSnackBar() {
        WindowRig rig;
        QVERIFY(rig.start());
        rig.host().showSnackBar(u"swipe me"_s);
        QQuickItem* area = rig.item(u"snackBarArea"_s);
        const QPoint from = WindowRig::centreOf(rig.item(u"snackBar"_s));
        QTest::mousePress(rig.window(), Qt::LeftButton, {}, from);
        for (int dx = 10; dx <= 200; dx += 10) QTest::mouseMove(rig.window(), from + QPoint(dx, 0));
        QTest::mouseRelease(rig.window(), Qt::LeftButton, {}, from + QPoint(200, 0));
        QTRY_VERIFY_WITH_TIMEOUT(!area->isVisible(), 1000);
    }

    // ---- Routes

    // A dialog answers what its component answered; a tap outside, the back key or closing it
    // from code answers nothing.
    void dialogsAnswerThroughTheirTask_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<std::optional<bool>>("answer");
        QTest::newRow("confirm") << u"confirm"_s << std::optional<bool>(true);
        QTest::newRow("cancel") << u"cancel"_s << std::optional<bool>(false);
        QTest::newRow("tap outside") << u"outside"_s << std::optional<bool>();
        QTest::newRow("escape") << u"escape"_s << std::optional<bool>();
        QTest::newRow("closed from code") << u"code"_s << std::optional<bool>();
    }
    void dialogsAnswerThroughTheirTask() {
        QFETCH(QString, how);
        QFETCH(std::optional<bool>, answer);
        WindowRig rig;
        QTemporaryDir dir;
        QVERIFY(writeAll(dir.path() + u"/ConfirmDialog.qml"_s, confirmDialogQml));
        rig.host().componentDirs.prepend(dir.path());
        QVERIFY(rig.start());

        std::optional<std::optional<bool>> result;
        auto dialog = rig.host().showConfirmDialog(u"Delete?"_s, {}, u"Ok"_s, u"Cancel"_s);
        auto asking = storeAnswer(std::move(dialog), &result);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"testDialog"_s), waitMs);
        QCOMPARE(rig.item(u"testDialog"_s)->property("heading").toString(), u"Delete?"_s);
        if (how == u"confirm"_s || how == u"cancel"_s) rig.click(rig.item(how));
        else if (how == u"outside"_s) QTest::mouseClick(rig.window(), Qt::LeftButton, {}, QPoint(5, 5));
        else if (how == u"escape"_s) rig.key(Qt::Key_Escape);
        else rig.app().closeTopRoute();
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), waitMs);
        QCOMPARE(*result, answer);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"testDialog"_s), waitMs);
        QCOMPARE(rig.host().routeCount(), 0);
    }

    // The add-to-playlist dialog runs the callback of the choice with its tracks.
    void addToPlaylistRunsTheChosenCallback_data() {
        QTest::addColumn<bool>("isNew");
        QTest::newRow("existing playlist") << false;
        QTest::newRow("new playlist") << true;
    }
    void addToPlaylistRunsTheChosenCallback() {
        QFETCH(bool, isNew);
        WindowRig rig;
        QTemporaryDir dir;
        QVERIFY(writeAll(dir.path() + u"/AddToPlaylistDialog.qml"_s,
                         "import QtQuick\nItem { property int routeId; property int trackCount; objectName: \"addDialog\" }"));
        rig.host().componentDirs.prepend(dir.path());
        QVERIFY(rig.start());
        QStringList calls;
        const auto record = [&calls](const QString& kind) {
            return [&calls, kind](const QString& name, const MusicItemList& tracks) {
                calls << kind + u':' + name + u':' + QString::number(tracks.size());
                return done();
            };
        };
        rig.host().showAddToPlaylistDialog({record(u"add"_s), record(u"new"_s), {trackOf(u"FsSource"_s, u"a"_s)}});
        QQuickItem* dialog = rig.item(u"addDialog"_s);
        QVERIFY(dialog);
        QCOMPARE(dialog->property("trackCount").toInt(), 1);
        rig.host().answerAddToPlaylist(dialog->property("routeId").toInt(), u"Road"_s, isNew);
        QCOMPARE(calls, QStringList{(isNew ? u"new"_s : u"add"_s) + u":Road:1"_s});
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"addDialog"_s), waitMs);
    }

    // A dialog whose component does not exist yet answers nothing at once.
    void missingDialogAnswersNothing() {
        WindowRig rig;
        QVERIFY(rig.start());
        rig.host().componentDirs = {};
        QCOMPARE(waitForTask(rig.host().showTextDialog(u"New playlist"_s, u"Name"_s)), std::nullopt);
        QCOMPARE(waitForTask(rig.host().showConfirmDialog(u"?"_s, {}, u"Ok"_s, u"Cancel"_s)), std::nullopt);
        QCOMPARE(waitForTask(rig.host().showRenameFileDialog(u"/a (1).mp3"_s)), std::nullopt);
        QCOMPARE(waitForTask(rig.host().showPriorityDialog()), std::nullopt);
        QCOMPARE(rig.host().routeCount(), 0);
    }

    // An action list that cannot be shown gives the keyboard back instead of leaving it waiting.
    void missingActionListIsDismissed() {
        WindowRig rig;
        QVERIFY(rig.start());
        rig.host().componentDirs = {};
        int dismissals = 0;
        rig.host().onActionsDismissed = [&dismissals] { ++dismissals; };
        rig.host().showActionsBottomSheet();
        rig.host().showActionsDialog();
        rig.host().showActionsContextMenu({10, 10});
        QTRY_COMPARE_WITH_TIMEOUT(dismissals, 3, waitMs);
        QCOMPARE(rig.host().routeCount(), 0);
    }

    // A page pushed before the window exists covers the window once it is up.
    void pagePushedBeforeTheWindow() {
        WindowRig rig;
        QTemporaryDir dir;
        QVERIFY(writeAll(dir.path() + u"/TestPage.qml"_s, testPageQml));
        rig.host().componentDirs.prepend(dir.path());
        rig.host().toPage(u"TestPage"_s, {{u"caption"_s, u"Licenses"_s}});
        QVERIFY(rig.start());
        QQuickItem* page = rig.item(u"testPage"_s);
        QVERIFY(page);
        QCOMPARE(page->property("caption").toString(), u"Licenses"_s);
        QCOMPARE(sceneRect(page), QRect(QPoint(0, 0), rig.window()->size()));
        // The modal stack's close leaves pages alone; back closes the page.
        rig.app().closeTopRoute();
        QCOMPARE(rig.host().routeCount(), 1);
        QVERIFY(rig.host().dismissTopRoute());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"testPage"_s), waitMs);
    }

    // ---- Icons

    // Every icon name yields a glyph with ink in every weight; music_notes yields none.
    void everyIconNameRendersInEveryWeight() {
        WindowRig rig;
        QVERIFY(rig.start());
        QQuickItem* icon = rig.create(R"(
import QtQuick
import Corvane
import "qrc:/Corvane/view/qml/components"
Icon { objectName: "probe"; x: 10; y: 60; size: 40; color: "white" })");
        QVERIFY(icon);
        const QRect rect = sceneRect(icon).adjusted(-4, -4, 4, 4);
        for (int name = 0; name < enumCount<IconName>(); ++name) {
            for (int weight = 0; weight <= int(IconWeight::duotone); ++weight) {
                icon->setProperty("name", enumName(IconName(name)));
                icon->setProperty("weight", weight);
                const int ink = inkIn(rig.grab(), rect);
                const QByteArray what = (enumName(IconName(name)) + u" weight "_s + QString::number(weight)).toUtf8();
                if (IconName(name) == IconName::music_notes) QVERIFY2(ink == 0, what);
                else QVERIFY2(ink > 20, what);
            }
        }
        // A name that names no value shows nothing and never fails.
        icon->setProperty("name", u"no_such_icon"_s);
        QCOMPARE(icon->property("hasGlyph").toBool(), false);
        QCOMPARE(inkIn(rig.grab(), rect), 0);
    }

    // ---- Shared buttons

    // No shared button takes the keyboard focus, so Enter or Space never acts twice.
    void buttonsTakeNoFocus_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("extra");
        const QString icon = u"iconCodePoint: 58324"_s;
        QTest::newRow("StandardButton") << u"StandardButton"_s << QString();
        QTest::newRow("OutlinedStandardButton") << u"OutlinedStandardButton"_s << icon;
        QTest::newRow("AllOutlinedStandardButton") << u"AllOutlinedStandardButton"_s << icon;
        QTest::newRow("SimpleButton") << u"SimpleButton"_s << icon;
        QTest::newRow("ToPageButton") << u"ToPageButton"_s << QString();
        QTest::newRow("LinkButton") << u"LinkButton"_s << QString();
        QTest::newRow("ListButton") << u"ListButton"_s << icon;
        QTest::newRow("TabButton") << u"TabButton"_s << u"iconName: \"house\""_s;
        QTest::newRow("ScrollButton") << u"ScrollButton"_s << icon;
        QTest::newRow("FilterButton") << u"FilterButton"_s << QString();
        QTest::newRow("ActionButton") << u"ActionButton"_s << icon;
    }
    void buttonsTakeNoFocus() {
        QFETCH(QString, type);
        QFETCH(QString, extra);
        WindowRig rig;
        QVERIFY(rig.start());
        const QString qml = u"import QtQuick\nimport \"qrc:/Corvane/view/qml/components\"\n"_s + type +
                            u" { x: 20; y: 80; width: 120; height: 40; text: \"Go\"; property int taps: 0; "
                            "onClicked: taps += 1; "_s + extra + u" }"_s;
        QQuickItem* button = rig.create(qml.toUtf8());
        QVERIFY(button);
        QQuickItem* before = rig.window()->activeFocusItem();
        rig.click(button);
        QCOMPARE(button->property("taps").toInt(), 1);
        QCOMPARE(rig.window()->activeFocusItem(), before);
        QVERIFY(!button->hasActiveFocus());
    }

    // The outlined button is a pill with a text, a 32 x 32 square with only an icon.
    void outlinedButtonForms_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("radius");
        QTest::newRow("icon only") << QString() << QSize(32, 32) << 4;
        QTest::newRow("text") << u"Reload"_s << QSize() << 18;
    }
    void outlinedButtonForms() {
        QFETCH(QString, text);
        QFETCH(QSize, size);
        QFETCH(int, radius);
        WindowRig rig;
        QVERIFY(rig.start());
        QQuickItem* button = rig.create((u"import QtQuick\nimport \"qrc:/Corvane/view/qml/components\"\n"
                                          "OutlinedStandardButton { iconCodePoint: 58324; text: \""_s + text + u"\" }"_s).toUtf8());
        QVERIFY(button);
        if (size.isValid()) QCOMPARE(QSize(int(button->width()), int(button->height())), size);
        else QVERIFY(button->width() > 32);
        QCOMPARE(button->property("background").value<QQuickItem*>()->property("radius").toInt(), radius);
    }

    // Without an action the scroll button is disabled and framed in the disabled tint.
    void scrollButtonWithoutActionIsDisabled() {
        WindowRig rig;
        QVERIFY(rig.start());
        QQuickItem* button = rig.create(R"(
import QtQuick
import Corvane
import "qrc:/Corvane/view/qml/components"
ScrollButton { enabled: false; iconCodePoint: 57658; color: "white" })");
        QVERIFY(button);
        QCOMPARE(QSizeF(button->width(), button->height()), QSizeF(32, 32));
        QQuickItem* frame = button->property("background").value<QQuickItem*>();
        QCOMPARE(frame->property("border").value<QObject*>()->property("color").value<QColor>(),
                 rig.app().appearanceState()->lerpBgColor(0.4));
    }

    // A sidebar row of 58 holds its content centred, 25 from the left.
    void listButtonCentresItsContent() {
        WindowRig rig;
        QVERIFY(rig.start());
        QQuickItem* button = rig.create(R"(
import QtQuick
import "qrc:/Corvane/view/qml/components"
ListButton { width: 300; text: "Settings"; iconCodePoint: 58050 })");
        QVERIFY(button);
        QCOMPARE(button->height(), 58.0);
        QQuickItem* content = button->property("contentItem").value<QQuickItem*>();
        QCOMPARE(content->x(), 25.0);
        const QQuickItem* row = content->childItems().constFirst();
        QCOMPARE(row->y() + row->height() / 2, content->height() / 2);
        QVERIFY(content->y() + content->height() <= 58);
    }

    // A tab whose icon name has no entry (or none at all) keeps the icon's space empty.
    void tabButtonKeepsTheIconSpace_data() {
        QTest::addColumn<QString>("iconName");
        QTest::newRow("no entry") << u"music_notes"_s;
        QTest::newRow("no name") << QString();
        QTest::newRow("unknown name") << u"rocket"_s;
    }
    void tabButtonKeepsTheIconSpace() {
        QFETCH(QString, iconName);
        WindowRig rig;
        QVERIFY(rig.start());
        const auto tab = [&rig](const QString& name) {
            return rig.create((u"import QtQuick\nimport \"qrc:/Corvane/view/qml/components\"\n"
                               "TabButton { text: \"Tracks\"; iconName: \""_s + name + u"\" }"_s).toUtf8());
        };
        QQuickItem* withIcon = tab(u"house"_s);
        QQuickItem* without = tab(iconName);
        QVERIFY(withIcon && without);
        QCOMPARE(without->height(), withIcon->height());
    }

    // After its first frame the filter button reports its box in the window, once.
    void filterButtonReportsItsBoxOnce() {
        WindowRig rig;
        QVERIFY(rig.start());
        QQuickItem* button = rig.create(R"(
import QtQuick
import "qrc:/Corvane/view/qml/components"
FilterButton { x: 30; y: 70; text: "Albums" })");
        QVERIFY(button);
        QSignalSpy reports(button, SIGNAL(rendered(QRectF)));
        QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 1, waitMs);
        QCOMPARE(reports.first().first().toRectF(), QRectF(30, 70, button->width(), button->height()));
        rig.grab();
        rig.grab();
        QCOMPARE(reports.size(), 1);
    }

    // An action button without a text shows only its 48 x 48 icon box.
    void customActionButtonWithoutText() {
        WindowRig rig;
        QVERIFY(rig.start());
        QQuickItem* button = rig.create(R"(
import QtQuick
import "qrc:/Corvane/view/qml/components"
Item { width: 400; height: 400
    CustomActionButton { objectName: "fab"; iconCodePoint: 58324 } })");
        QVERIFY(button);
        QQuickItem* fab = rig.item(u"fab"_s);
        QCOMPARE(QSizeF(fab->width(), fab->height()), QSizeF(48, 48));
        QCOMPARE(fab->x() + fab->width(), 400.0 - 42);
        QCOMPARE(fab->y() + fab->height(), 400.0 - 120);
    }

    // Sliders, checkboxes and scroll bars in the theme's colours and shapes.
    void themedControls() {
        WindowRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.create(R"(
import QtQuick
import "qrc:/Corvane/view/qml/components"
Column {
    y: 60
    ThemedSlider { width: 200; value: 0.5 }
    ThemedCheckBox { text: "Enabled"; checked: true }
    Item { width: 100; height: 100
        ThemedScrollBar { anchors.right: parent.right; height: 100; size: 0.3; policy: ThemedScrollBar.AlwaysOn } }
})"));
        AppearanceState& appearance = *rig.app().appearanceState();
        const QColor primary = QColor::fromRgba(appearance.color(ColorType::primary));
        const auto colourOf = [&rig](const QString& name) { return rig.item(name)->property("color").value<QColor>(); };
        QCOMPARE(rig.item(u"activeTrack"_s)->height(), 2.0);
        QCOMPARE(colourOf(u"activeTrack"_s), primary);
        QCOMPARE(colourOf(u"inactiveTrack"_s), appearance.inactiveTrackColor());
        QQuickItem* thumb = rig.item(u"thumb"_s);
        QCOMPARE(QSizeF(thumb->width(), thumb->height()), QSizeF(16, 16));
        QCOMPARE(thumb->property("radius").toReal(), 8.0);
        QCOMPARE(colourOf(u"thumb"_s), primary);
        QQuickItem* box = rig.item(u"box"_s);
        QCOMPARE(box->property("color").value<QColor>().alpha(), 0);
        QCOMPARE(box->property("border").value<QObject*>()->property("color").value<QColor>(),
                 QColor::fromRgba(appearance.color(ColorType::text)));
        QCOMPARE(colourOf(u"scrollThumb"_s), appearance.lerpBgColor(0.05));
    }

    // ---- Folder choice

    // A chosen folder becomes the music folder; the queue keeps only tracks of other sources.
    void chosenFolderBecomesTheMusicFolder() {
        WindowRig rig;
        QVERIFY(rig.start());
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        Playback& playback = rig.app().playbackState()->playback();
        playback.load({trackOf(u"FsSource"_s, u"a"_s), trackOf(u"TempFsSource"_s, u"b"_s), trackOf(u"radio"_s, u"c"_s),
                       trackOf(u"FsSource"_s, u"d"_s)});
        const QString other = folderOfTones(rig.xdg.root.path() + u"/Other"_s, {u"x.mp3"_s});

        auto choosing = rig.host().chooseMusicDirAsync();
        rig.host().folderPicked(QUrl::fromLocalFile(other));
        waitForTask(std::move(choosing));
        QCOMPARE(rig.config.musicSourceDirectory, std::optional<QString>(other));
        QTRY_COMPARE_WITH_TIMEOUT(sourcesOf(playback.queue().items), (QStringList{u"TempFsSource"_s, u"radio"_s}), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isSourceLoaded(), waitMs);
        QVERIFY(!rig.item(u"snackBarArea"_s)->isVisible());
    }

    // The settings cannot be written: a snack bar says so, the queue and library stay as they were.
    void failedFolderChangeShowsASnackBar() {
        WindowRig rig;
        QVERIFY(rig.start());
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        Playback& playback = rig.app().playbackState()->playback();
        playback.load({trackOf(u"FsSource"_s, u"a"_s), trackOf(u"radio"_s, u"c"_s)});
        const QString settings = rig.xdg.appDir() + u"/config.json"_s;
        QVERIFY(QFile::remove(settings) && QDir().mkpath(settings));

        waitForTask(rig.host().loadMusicDir(rig.xdg.root.path() + u"/Other"_s));
        QCOMPARE(rig.item(u"snackBarText"_s)->property("text").toString(), u"Failed to load folder"_s);
        QVERIFY(rig.item(u"snackBarArea"_s)->isVisible());
        QCOMPARE(sourcesOf(playback.queue().items), (QStringList{u"FsSource"_s, u"radio"_s}));
    }

    // The window's folder picker answers the choice: a cancelled one changes nothing, a chosen
    // folder is loaded.
    void folderPickerAnswersTheChoice_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("cancelled") << false;
        QTest::newRow("chosen") << true;
    }
    void folderPickerAnswersTheChoice() {
        QFETCH(bool, accept);
        WindowRig rig;
        QVERIFY(rig.start());
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        const QString other = folderOfTones(rig.xdg.root.path() + u"/Other"_s, {u"x.mp3"_s});
        QObject* picker = rig.window()->findChild<QObject*>(u"folderPicker"_s);
        QVERIFY(picker);
        auto choosing = rig.host().chooseMusicDirAsync();
        QTRY_VERIFY_WITH_TIMEOUT(picker->property("visible").toBool(), waitMs);
        if (accept) {
            picker->setProperty("currentFolder", QUrl::fromLocalFile(other));
            picker->setProperty("selectedFolder", QUrl::fromLocalFile(other));
            QVERIFY(QMetaObject::invokeMethod(picker, "accept"));
        } else {
            QVERIFY(QMetaObject::invokeMethod(picker, "reject"));
        }
        waitForTask(std::move(choosing));
        QCOMPARE(rig.config.musicSourceDirectory, std::optional<QString>(accept ? other : rig.musicDir));
    }

    // ---- Screenshots (scripts/screenshots.sh): each named screen at each size, into the folder
    // CORVANE_SCREENSHOTS names.
    void screenshots_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("screen");
        for (const QSize size : {QSize(700, 900), QSize(769, 501), QSize(1600, 1000)}) {
            const QString tag = QString::number(size.width()) + u'x' + QString::number(size.height());
            QTest::newRow(qPrintable(u"home "_s + tag)) << size << u"home"_s;
            QTest::newRow(qPrintable(u"snackbar "_s + tag)) << size << u"snackbar"_s;
            QTest::newRow(qPrintable(u"buttons "_s + tag)) << size << u"buttons"_s;
            QTest::newRow(qPrintable(u"actions "_s + tag)) << size << u"actions"_s;
            QTest::newRow(qPrintable(u"contextmenu "_s + tag)) << size << u"contextmenu"_s;
            QTest::newRow(qPrintable(u"queue "_s + tag)) << size << u"queue"_s;
            QTest::newRow(qPrintable(u"lyrics "_s + tag)) << size << u"lyrics"_s;
            QTest::newRow(qPrintable(u"search "_s + tag)) << size << u"search"_s;
            for (const QString& dialog : {u"RenameFileDialog"_s, u"PriorityDialog"_s, u"AddToPlaylistDialog"_s, u"ModesInfoDialog"_s})
                QTest::newRow(qPrintable(dialog + u' ' + tag)) << size << dialog;
            QTest::newRow(qPrintable(u"selection "_s + tag)) << size << u"selection"_s;
            QTest::newRow(qPrintable(u"groups "_s + tag)) << size << u"groups"_s;
            QTest::newRow(qPrintable(u"playing "_s + tag)) << size << u"playing"_s;
            QTest::newRow(qPrintable(u"nowplaying "_s + tag)) << size << u"nowplaying"_s;
            for (const QString& screen : {u"appearance"_s, u"colorpicker"_s, u"equalizer"_s, u"playlisteditor"_s})
                QTest::newRow(qPrintable(screen + u' ' + tag)) << size << screen;
            for (const QString& plugins : {u"pluginsnotice"_s, u"pluginscatalogue"_s, u"pluginsinfo"_s})
                QTest::newRow(qPrintable(plugins + u' ' + tag)) << size << plugins;
            for (const QString& screen : {u"settings_main"_s, u"settings_keybindings"_s, u"settings_log"_s, u"settings_licenses"_s,
                                         u"settings_keydialog"_s, u"sync_error"_s, u"sync_pairing"_s, u"sync_candidates"_s,
                                         u"sync_connecting"_s, u"sync_connected"_s, u"sync_progress"_s})
                QTest::newRow(qPrintable(screen + u' ' + tag)) << size << screen;
        }
        QTest::newRow("sidebar 700x900") << QSize(700, 900) << u"sidebar"_s;
        for (const QSize size : {QSize(700, 900), QSize(1600, 1000)})
            for (const QString& screen : {u"myplugins"_s, u"pluginsettings"_s})
                QTest::newRow(qPrintable(screen + u' ' + QString::number(size.width()))) << size << screen;
    }
    void screenshots() {
        QFETCH(QSize, size);
        QFETCH(QString, screen);
        const QString dir = qEnvironmentVariable("CORVANE_SCREENSHOTS");
        if (dir.isEmpty()) QSKIP("CORVANE_SCREENSHOTS names no folder");
        FakePluginServer pluginServer;
        WindowRig::Options options = queuescreens::options(screen);
        const bool isPlugins = screen == u"myplugins"_s || screen == u"pluginsettings"_s;
        if (isPlugins) options.prepare = [](const TempXdg& xdg) { installScreenshotPlugins(xdg.appDir() + u"/plugins/installed"_s); };
        WindowRig rig(options);
        QVERIFY(rig.start(size));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        if (screen.startsWith(u"plugins"_s)) {
            pluginServer.catalogue = pluginScreenEntries();
            pluginServer.limit = 3;
            rig.config.saveProperty("pluginsServerUrlList", Json::array({pluginServer.url().toStdString()}));
            rig.config.saveProperty("pluginsServerUrlIdx", 1);
            rig.config.saveProperty("isPluginsDisclaimerRead_v2", screen != u"pluginsnotice"_s);
            rig.app().appState()->tapSidebar(int(Pages::plugins));
            PluginsCatalogue* catalogue = rig.app().pluginsCatalogue();
            catalogue->setTab(screen == u"pluginsnotice"_s ? 0 : 1);
            waitForTask(catalogue->getPlugins(QString(), 1));
            if (screen == u"pluginsinfo"_s) waitForTask(catalogue->openInfo(u"radio-garden"_s));
            const QString shown = screen == u"pluginsinfo"_s ? u"infoPage"_s : screen == u"pluginscatalogue"_s ? u"pluginsList"_s : u"pluginsNotice"_s;
            QTRY_VERIFY_WITH_TIMEOUT(rig.item(shown), waitMs);
            // The tab underline has slid under the chosen tab.
            if (screen != u"pluginsnotice"_s)
                QTRY_COMPARE_WITH_TIMEOUT(rig.item(u"topTabsUnderline"_s)->x(), rig.items(u"topTab"_s).value(1)->x(), waitMs);
        }
        if (screen == u"queue"_s || screen == u"lyrics"_s) QVERIFY(queuescreens::show(rig, screen));
        std::shared_ptr<void> management;
        if (screen.startsWith(u"settings_"_s) || screen.startsWith(u"sync_"_s)) QVERIFY(management = managementscreens::show(rig, screen));
        if (isPlugins) QVERIFY(showPluginsTab(rig, screen == u"pluginsettings"_s));
        if (screen == u"snackbar"_s) rig.host().showSnackBar(u"Couldn't save default to file. Filesystem error"_s);
        if (screen == u"buttons"_s) QVERIFY(rig.create(buttonGalleryQml));
        if (screen == u"actions"_s || screen == u"contextmenu"_s) {
            // A track's actions: the sheet when narrow, the dialog when wide, or the menu at a point.
            const std::optional<QPointF> at =
                screen == u"contextmenu"_s ? std::optional<QPointF>(QPointF(size.width() / 3, size.height() * 0.8)) : std::nullopt;
            waitForTask(rig.app().tapHandlers()->showItemDialog(0, rig.app().fsSource().musicItems.value(0), 0, at));
            QTRY_VERIFY_WITH_TIMEOUT(!rig.items(u"actionButton"_s).isEmpty(), waitMs);
            const QRect window(QPoint(0, 0), size);
            QTRY_VERIFY_WITH_TIMEOUT(window.contains(sceneRect(rig.items(u"actionButton"_s).constLast())), waitMs);
        }
        if (screen == u"sidebar"_s) {
            rig.click(rig.item(u"menuButton"_s));
            QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isDrawerOpened(), waitMs);
        }
        if (screen == u"search"_s) {
            // The source's match for "on", then the history; the first row highlighted.
            for (const QString& text : {u"Evening jazz"_s, u"Road trip"_s, u"Lo-fi beats"_s})
                rig.app().appState()->searchSuggestionsStorage().add(text);
            rig.click(rig.item(rig.app().appState()->isWide ? u"searchField"_s : u"searchButton"_s));
            QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"searchField"_s) && rig.item(u"searchField"_s)->hasActiveFocus(), waitMs);
            for (const char c : {'o', 'n'}) QTest::keyClick(rig.window(), c);
            QTRY_COMPARE_WITH_TIMEOUT(rig.items(u"suggestionRow"_s).size(), 4, waitMs);
            rig.key(Qt::Key_N, Qt::ControlModifier);
        }
        if (screen == u"RenameFileDialog"_s) rig.host().showRenameFileDialog(rig.musicDir + u"/one (1).mp3"_s);
        if (screen == u"PriorityDialog"_s) rig.host().showPriorityDialog();
        if (screen == u"AddToPlaylistDialog"_s) {
            for (const QString& name : {u"Road trip"_s, u"Evening"_s}) rig.app().fsSource().playlistHandler()->createPlaylist(name);
            rig.host().showAddToPlaylistDialog({{}, {}, {}});
        }
        if (screen == u"ModesInfoDialog"_s) rig.host().pushRoute(screen, WindowHost::RouteKind::dialog);
        if (screen == u"selection"_s) {
            QTRY_VERIFY_WITH_TIMEOUT(rig.app().contentsState()->model(0), waitMs);
            rig.app().contentsState()->model(0)->longPress(1);
        }
        if (screen == u"groups"_s) waitForTask(rig.app().appState()->chooseTabAsync(2));
        if (screen == u"playing"_s || screen == u"nowplaying"_s) {
            rig.native.answer(u"getDuration"_s, 200'000);
            Playback& playback = rig.app().playbackState()->playback();
            playback.load(rig.app().fsSource().musicItems);
            waitForTask(playback.playByIdx_n(0));
            playback.setPosition(73'000);
            QSignalSpy tick(rig.app().playbackState(), &PlaybackState::progressChanged);
            QVERIFY(tick.wait(waitMs));
            if (screen == u"nowplaying"_s && !rig.app().appState()->isWide) {
                QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"bottomControls"_s), waitMs);
                rig.app().controlsSheetController()->animateTo(1.0);
                QTRY_COMPARE_WITH_TIMEOUT(rig.app().controlsSheetController()->size(), 1.0, waitMs);
            }
        }
        if (screen == u"appearance"_s || screen == u"colorpicker"_s) rig.app().appState()->tapSidebar(int(Pages::appearance));
        if (screen == u"colorpicker"_s) rig.app().appearancePage()->showColorPicker(u"primary"_s);
        if (screen == u"equalizer"_s) {
            // The dialog of the now-playing page when narrow, the bar's floating panel when wide.
            QTRY_VERIFY_WITH_TIMEOUT(!rig.app().appState()->eqSettings().empty(), waitMs);
            rig.app().equalizerModel()->reload();
            rig.app().equalizerModel()->applyPreset(int(EqPreset::rock));
            QTRY_COMPARE_WITH_TIMEOUT(rig.app().equalizerModel()->preset(), int(EqPreset::rock), waitMs);
            if (rig.app().appState()->isWide) rig.click(rig.item(u"equalizerButton"_s));
            else rig.app().equalizerModel()->showEqualizerDialog();
            QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"eqSlider"_s), waitMs);
        }
        if (screen == u"playlisteditor"_s) {
            auto page = std::make_shared<MusicPageDescr>(u"Modify playlist"_s, QList<SectionDescrPtr>{
                std::make_shared<SectionDescr>(-1, ItemList(rig.app().fsSource().musicItems.begin(), rig.app().fsSource().musicItems.end()))});
            page->wrapper = std::make_shared<PageHeaderDescr>();
            page->wrapper->title = u"Road trip"_s;
            page->isModifyPlaylist = true;
            QVERIFY(rig.create("import QtQuick\nimport Corvane\nimport \"qrc:/Corvane/view/qml/contents\"\n"
                               "Rectangle { anchors.fill: parent; color: AppearanceState.bgColor\n"
                               "  ModifyPlaylist { anchors.fill: parent } }"));
            rig.app().playlistEditor()->attach(page);
        }
        // Pictures arrive from the provider's threads.
        for (QQuickItem* picture : rig.items(u"customPictureImage"_s))
            QTRY_COMPARE_WITH_TIMEOUT(picture->property("status").toInt(), 1, waitMs);
        const QString file = dir + u'/' + screen + u'_' + QString::number(size.width()) + u'x' +
                             QString::number(size.height()) + u".png"_s;
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(rig.grab().save(file));
    }
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
