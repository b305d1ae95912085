// The window with the real states, offscreen: layout choice, keys, snack bars, routes, icons,
// shared buttons and the folder choice. Any QML warning fails the test.
#include "logic/files.h"
#include "fs/fs_source_helpers.h"
#include "logic/KeyboardHandler.h"
#include "logic/fs/FsSource.h"
#include "logic/async.h"
#include "logic/lang/RuLang.h"
#include "logic/playback/Playback.h"
#include "logic/fs/FsSource.h"
#include "logic/slowdown.h"
#include "states/AppState.h"
#include "states/AppearanceState.h"
#include "states/DownloadsState.h"
#include "states/FocusManagerState.h"
#include "states/NetworkState.h"
#include "states/PlaybackState.h"
#include "view/WindowHost.h"
#include "view/iconsMap.h"
#include "view/window_helpers.h"

#include <cerrno>
#include <QScopeGuard>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QPointer>
#include <QSGTexture>
#include <QSGTextureProvider>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
constexpr int waitMs = 5000 * sanitizerSlowdown;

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

// Longer than any test: a snack bar closes only when its test ends its time.
constexpr int snackBarHour = 3'600'000;

// Ends the shown snack bar's time as its timer would: false unless the timer runs for the host's
// duration.
bool endSnackBarTime(WindowRig& rig) {
    QQuickItem* host = rig.item(u"snackBarHost"_s);
    if (!host) return false;
    for (QObject* child : host->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQmlTimer") != 0) continue;
        if (!child->property("running").toBool() || child->property("interval").toInt() != rig.host().snackBarDurationMs)
            return false;
        return QMetaObject::invokeMethod(child, "triggered");
    }
    return false;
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

    // The pictures the window showed are freed with it, whether it is still shown at the end or
    // was closed before: the software scene graph's textures (each holding its decoded picture).
    void picturesAreFreedWithTheWindow_data() {
        QTest::addColumn<bool>("closedFirst");
        QTest::addColumn<bool>("offTheScene");  // one picture's item taken out of the visual tree
        QTest::newRow("window shown") << false << false;
        QTest::newRow("window closed first") << true << false;
        QTest::newRow("picture off the scene") << false << true;
    }
    void picturesAreFreedWithTheWindow() {
        QFETCH(bool, closedFirst);
        QFETCH(bool, offTheScene);
        WindowRig rig;
        QVERIFY(rig.start());
        QQuickWindow* window = rig.window();
        QCOMPARE(window->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
        // The images of the provider once drawn: each has its texture.
        QList<QPointer<QSGTexture>> textures;
        QQuickItem* picture = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                textures.clear();
                QList<QQuickItem*> all{window->contentItem()};
                for (qsizetype i = 0; i < all.size(); ++i) all += all.at(i)->childItems();
                for (QQuickItem* item : all) {
                    if (!item->inherits("QQuickImage") || !item->isVisible()) continue;
                    if (!item->property("source").toUrl().toString().startsWith(u"image://picture/"_s)) continue;
                    if (item->property("status").toInt() != 1) continue; // Image.Ready
                    const QSGTextureProvider* provider = item->textureProvider();
                    if (QSGTexture* texture = provider ? provider->texture() : nullptr) {
                        textures << texture;
                        picture = item;
                    }
                }
                return !textures.isEmpty();
            },
            waitMs));
        if (offTheScene) {
            // Still the window's (its object parent stays), as a page kept aside is.
            picture->setParentItem(nullptr);
            rig.grab();
        }
        if (closedFirst) {
            window->close();
            QTRY_VERIFY(!window->isVisible());
        }
        rig.close();
        for (const QPointer<QSGTexture>& texture : textures) QVERIFY(texture.isNull());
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

    // A loaded font's own family goes first, the fallbacks after it; resetting it brings back Roboto.
    void fontChangeRethemesTheWindow() {
        const QString serif = u"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"_s;
        if (!QFileInfo::exists(serif)) QSKIP("no DejaVu Serif font file");
        WindowRig rig;
        QVERIFY(rig.start());
        AppearanceState& appearance = *rig.app().appearanceState();
        QCOMPARE(waitForTask(appearance.changeFont(serif)), std::nullopt);
        const auto families = [&rig] { return rig.window()->property("font").value<QFont>().families(); };
        QCOMPARE(families(), (QStringList{u"DejaVu Serif"_s, u"Roboto"_s, u"Lato"_s, u"Arial"_s}));
        QCOMPARE(rig.item(u"headline"_s)->property("font").value<QFont>().family(), u"DejaVu Serif"_s);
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

    // One at a time, in the order asked, each closing by itself when its time ends.
    void snackBarsOneAfterAnother() {
        WindowRig rig;
        rig.host().snackBarDurationMs = snackBarHour;
        QVERIFY(rig.start());
        QQuickItem* area = rig.item(u"snackBarArea"_s);
        QQuickItem* text = rig.item(u"snackBarText"_s);
        rig.host().showSnackBar(u"first"_s);
        rig.host().showSnackBar(u"second"_s);
        QVERIFY(area->isVisible());
        QCOMPARE(text->property("text").toString(), u"first"_s);
        QVERIFY(endSnackBarTime(rig));
        QCOMPARE(text->property("text").toString(), u"second"_s);
        QVERIFY(area->isVisible());
        QVERIFY(endSnackBarTime(rig));
        QVERIFY(!area->isVisible());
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
        // A full disk: the default key mappings cannot be written.
        setWriteFault(WriteStep::write, ENOSPC);
        const auto noFault = qScopeGuard([] { setWriteFault(std::nullopt); });
        WindowRig rig;
        rig.host().snackBarDurationMs = snackBarHour;
        QVERIFY(!rig.host().hasWindow());
        rig.host().showSnackBar(u"early"_s);
        QVERIFY(rig.start());
        QQuickItem* text = rig.item(u"snackBarText"_s);
        QVERIFY(rig.item(u"snackBarArea"_s)->isVisible());
        QCOMPARE(text->property("text").toString(), u"early"_s);
        QVERIFY(endSnackBarTime(rig));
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
        rig.host().snackBarDurationMs = snackBarHour;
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
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
