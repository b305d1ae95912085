// The now-playing page and what surrounds it in the window: the carousel's covers and swipes, the
// queue sheet's selection bar, the switch between the layouts with the player sheet open, the
// track rows that follow the stored column settings and keep one line per text, the collapsed
// player bar, the panel toggle's icon and the screens' log lines.
#include "logic/ID3/addTagsToMp3Bytes.h"
#include "logic/Json.h"
#include "logic/async.h"
#include "logic/fs/FsSource.h"
#include "logic/playback/Playback.h"
#include "logic/slowdown.h"
#include "states/AppState.h"
#include "states/PlaybackState.h"
#include "states/SelectionState.h"
#include "view/SheetController.h"
#include "view/queue_screens_helpers.h"
#include "view/window_helpers.h"

#include <QBuffer>
#include <QScopeGuard>
#include <QImage>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
constexpr int waitMs = 5000 * sanitizerSlowdown;

Playback& playbackOf(WindowRig& rig) { return rig.app().playbackState()->playback(); }

QByteArray redPng() {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The music folder's first file gets a red embedded cover (and a title); the others stay bare.
WindowRig::Options withCoverOnFirst(QStringList tracks) {
    return {.tracks = tracks, .prepare = [first = tracks.first()](const TempXdg& xdg) {
                const QString path = xdg.root.path() + u"/Music/"_s + first;
                const QByteArray tone = readAll(path);
                QVERIFY(writeAll(path, addTagsToMp3BytesNow(tone, Tags{.title = u"A cover"_s},
                                                            PictureTag{u"image/png"_s, redPng()})));
            }};
}

// Opens the narrow player sheet fully and waits for the page.
bool openSheet(WindowRig& rig) {
    if (!QTest::qWaitFor([&rig] { return rig.item(u"bottomControls"_s) != nullptr; }, waitMs)) return false;
    rig.app().controlsSheetController()->animateTo(1.0);
    return QTest::qWaitFor([&rig] { return rig.app().appState()->controlsSheetDegree() == OpenDegree::opened; }, waitMs);
}

// A horizontal mouse swipe across an item, from one side to the other, in small steps.
void swipe(QQuickWindow* window, const QQuickItem* over, bool towardsNext) {
    const QPointF centre = over->mapToScene(QPointF(over->width() / 2, over->height() / 2));
    const double reach = over->width() * 0.35;
    const QPoint from = (centre + QPointF(towardsNext ? reach : -reach, 0)).toPoint();
    const QPoint to = (centre + QPointF(towardsNext ? -reach : reach, 0)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 20; ++i) QTest::mouseMove(window, from + (to - from) * i / 20, 10);
    QTest::mouseRelease(window, Qt::LeftButton, {}, to, 10);
}

// The carousel's cover of page `index`, once its delegate exists.
QQuickItem* coverOf(WindowRig& rig, int index) {
    for (QQuickItem* cover : rig.items(u"carouselCover"_s))
        if (cover->parentItem() && cover->parentItem()->property("index").toInt() == index) return cover;
    return nullptr;
}

QQuickItem* imageOf(QQuickItem* cover) {
    if (!cover) return nullptr;
    const auto images = cover->findChildren<QQuickItem*>(u"customPictureImage"_s);
    return images.isEmpty() ? nullptr : images.first();
}

// Whether every pixel of the rectangle has that colour.
bool allOf(const QImage& image, QRect rect, QColor colour) {
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixelColor(x, y).rgb() != colour.rgb()) return false;
    return true;
}
} // namespace

class TestNowPlaying : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    void init() {
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }

    // ---- The cover carousel

    // Page k shows queue entry k's cover through the picture provider; a track without one shows
    // the logo.
    void carouselShowsTheCovers() {
        WindowRig rig(withCoverOnFirst({u"a.mp3"_s, u"b.mp3"_s}));
        QVERIFY(rig.start({700, 900}));
        QVERIFY(rig.playFirstTrack());
        QCOMPARE(playbackOf(rig).getCurrentMusicItem()->title(), u"A cover"_s);
        QVERIFY(openSheet(rig));
        QQuickItem* names = rig.create(R"(
import QtQuick
import Corvane
Item {
    readonly property string current: Pictures.withRadius(Dialogs.currentTrackPicture(), AppearanceState.coverRadius)
    readonly property string logo: Pictures.withRadius(Pictures.logo, AppearanceState.coverRadius)
})");
        QVERIFY(names);
        const QString covered = names->property("current").toString();
        const QString logo = names->property("logo").toString();
        QVERIFY(covered.startsWith(u"image://picture/"_s));
        QVERIFY(covered != logo);

        QTRY_VERIFY_WITH_TIMEOUT(coverOf(rig, 0), waitMs);
        QQuickItem* first = imageOf(coverOf(rig, 0));
        QVERIFY(first);
        QCOMPARE(first->property("source").toUrl().toString(), covered);
        QTRY_COMPARE_WITH_TIMEOUT(first->property("status").toInt(), 1, waitMs); // Image.Ready
        const QPoint centre = WindowRig::centreOf(first);
        QTRY_COMPARE_WITH_TIMEOUT(rig.grab().pixelColor(centre).rgb(), QColor(Qt::red).rgb(), waitMs);
        // The carousel's marks are the large ones.
        QQuickItem* guarded = coverOf(rig, 0);
        QCOMPARE(guarded->property("loaderSize").toDouble(), 50.0);
        QCOMPARE(guarded->property("strokeWidth").toDouble(), 4.0);
        QCOMPARE(guarded->property("iconSize").toDouble(), 0.4 * guarded->property("size").toDouble());

        waitForTask(playbackOf(rig).playByIdx_n(1));
        QTRY_VERIFY_WITH_TIMEOUT(coverOf(rig, 1) && coverOf(rig, 1)->isVisible(), waitMs);
        QQuickItem* second = imageOf(coverOf(rig, 1));
        QVERIFY(second);
        QCOMPARE(second->property("source").toUrl().toString(), logo);
        QTRY_COMPARE_WITH_TIMEOUT(second->property("status").toInt(), 1, waitMs);
    }

    // A swipe back says "Prev" and a swipe forward "Next", whatever the play has done to the
    // queue's index by then.
    void swipesSendTheirDirection() {
        WindowRig rig({.tracks = {u"a.mp3"_s, u"b.mp3"_s, u"c.mp3"_s}});
        QVERIFY(rig.start({700, 900}));
        QVERIFY(rig.playFirstTrack());
        waitForTask(playbackOf(rig).playByIdx_n(1));
        QVERIFY(openSheet(rig));
        QQuickItem* carousel = rig.item(u"imagesCarousel"_s);
        QTRY_COMPARE_WITH_TIMEOUT(carousel->property("page").toInt(), 1, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!carousel->property("moving").toBool(), waitMs);

        StdoutCapture out;
        swipe(rig.window(), carousel, false);
        QTRY_COMPARE_WITH_TIMEOUT(playbackOf(rig).queue().currentIdx, 0, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!playbackOf(rig).isProcessing() && !carousel->property("moving").toBool(), waitMs);
        QByteArray log = out.take();
        QCOMPARE(log.count("OpenedPlaybackPlayPrev"), 1);
        QCOMPARE(log.count("OpenedPlaybackPlayNext"), 0);

        swipe(rig.window(), carousel, true);
        QTRY_COMPARE_WITH_TIMEOUT(playbackOf(rig).queue().currentIdx, 1, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!playbackOf(rig).isProcessing() && !carousel->property("moving").toBool(), waitMs);
        log = out.take();
        QCOMPARE(log.count("OpenedPlaybackPlayPrev"), 0);
        QCOMPARE(log.count("OpenedPlaybackPlayNext"), 1);
        QCOMPARE(carousel->property("page").toInt(), 1);
    }

    // However the queue's index moved before (under a drag, or with the page hidden under the
    // collapsed sheet), the carousel rests on the current entry, and a swipe either way plays
    // that entry's neighbour.
    void swipeAfterTheIndexMoved_data() {
        QTest::addColumn<QString>("when");
        QTest::newRow("under a drag") << u"drag"_s;
        QTest::newRow("sheet collapsed") << u"collapsed"_s;
    }
    void swipeAfterTheIndexMoved() {
        QFETCH(QString, when);
        WindowRig rig({.tracks = {u"a.mp3"_s, u"b.mp3"_s, u"c.mp3"_s, u"d.mp3"_s, u"e.mp3"_s, u"f.mp3"_s}});
        QVERIFY(rig.start({700, 900}));
        QVERIFY(rig.playFirstTrack());
        waitForTask(playbackOf(rig).playByIdx_n(1));
        QVERIFY(openSheet(rig));
        QQuickItem* carousel = rig.item(u"imagesCarousel"_s);
        QTRY_COMPARE_WITH_TIMEOUT(carousel->property("page").toInt(), 1, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!carousel->property("moving").toBool(), waitMs);
        // The carousel's page position: whole once it rests on a cover.
        const auto shown = [carousel] {
            return (carousel->property("contentX").toDouble() - carousel->property("originX").toDouble()) / carousel->width();
        };
        QTRY_COMPARE_WITH_TIMEOUT(shown(), 1.0, waitMs);

        StdoutCapture out;
        if (when == u"drag"_s) {
            // The track ends while the user drags the cover a third of the way towards the
            // previous one; the user brings it back and lets go: no neighbour was reached.
            const QPoint from = WindowRig::centreOf(carousel);
            const int reach = int(carousel->width() / 3);
            QTest::mousePress(rig.window(), Qt::LeftButton, {}, from);
            for (int i = 1; i <= 10; ++i) QTest::mouseMove(rig.window(), from + QPoint(reach * i / 10, 0), 20);
            waitForTask(playbackOf(rig).playNext());
            for (int i = 9; i >= 0; --i) QTest::mouseMove(rig.window(), from + QPoint(reach * i / 10, 0), 20);
            QTest::mouseRelease(rig.window(), Qt::LeftButton, {}, from, 20);
        } else {
            rig.click(rig.item(u"collapseButton"_s));
            QTRY_COMPARE_WITH_TIMEOUT(rig.app().appState()->controlsSheetDegree(), OpenDegree::closed, waitMs);
            waitForTask(playbackOf(rig).playNext());
            waitForTask(playbackOf(rig).playNext());
            // The page opens on the current cover: it does not slide there under the user.
            QQuickItem* positions = rig.create(R"(
import QtQuick
Item {
    property QtObject watched
    property var seen: []
    Connections { target: watched; function onContentXChanged() { seen.push(watched.contentX) } }
})");
            QVERIFY(positions);
            positions->setProperty("watched", QVariant::fromValue<QObject*>(carousel));
            QVERIFY(openSheet(rig));
            QTRY_VERIFY_WITH_TIMEOUT(!carousel->property("moving").toBool(), waitMs);
            for (const QVariant& x : positions->property("seen").toList())
                QCOMPARE(x.toDouble(), 3 * carousel->width());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!playbackOf(rig).isProcessing() && !carousel->property("moving").toBool(), waitMs);
        const int current = playbackOf(rig).queue().currentIdx;
        QTRY_COMPARE_WITH_TIMEOUT(shown(), double(current), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(carousel->property("page").toInt(), current, waitMs);
        QCOMPARE(current, when == u"drag"_s ? 2 : 3);
        QVERIFY(!out.take().contains("OpenedPlayback"));

        for (const bool towardsNext : {true, false}) {
            const int before = playbackOf(rig).queue().currentIdx;
            StdoutCapture out;
            swipe(rig.window(), carousel, towardsNext);
            QTRY_COMPARE_WITH_TIMEOUT(playbackOf(rig).queue().currentIdx, before + (towardsNext ? 1 : -1), waitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!playbackOf(rig).isProcessing() && !carousel->property("moving").toBool(), waitMs);
            QCOMPARE(out.take().count(towardsNext ? "OpenedPlaybackPlayNext" : "OpenedPlaybackPlayPrev"), 1);
            QTRY_COMPARE_WITH_TIMEOUT(shown(), double(before + (towardsNext ? 1 : -1)), waitMs);
        }
    }

    // ---- The page

    // Off, the page is the surface colour; with an ambient mode, getGradient of it, lighter on top.
    void backgroundFollowsTheAmbientMode_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("off") << u"off"_s;
        QTest::newRow("playback") << u"playback"_s;
    }
    void backgroundFollowsTheAmbientMode() {
        QFETCH(QString, mode);
        WindowRig rig({.tracks = {u"a.mp3"_s}, .prepare = withSettings({{"ambientMode", mode.toStdString()}})});
        QVERIFY(rig.start({700, 900}));
        QVERIFY(rig.playFirstTrack());
        QVERIFY(openSheet(rig));
        QQuickItem* probe = rig.create(R"(
import QtQuick
import Corvane
Item {
    readonly property color bg: AppearanceState.bgColor
    readonly property color lighter: AppearanceState.bgGradient[0]
    readonly property color darker: AppearanceState.bgGradient[1]
})");
        QVERIFY(probe);
        const QColor bg = probe->property("bg").value<QColor>();
        const QColor top = mode == u"off"_s ? bg : probe->property("lighter").value<QColor>();
        const QColor bottom = mode == u"off"_s ? bg : probe->property("darker").value<QColor>();
        if (mode != u"off"_s) QVERIFY(top.lightnessF() > bottom.lightnessF());
        QQuickItem* page = rig.item(u"playbackControlsBody"_s);
        const QImage shot = rig.grab();
        const QPointF atTop = page->mapToScene(QPointF(2, 1));
        const QPointF atBottom = page->mapToScene(QPointF(2, page->height() * 0.85));
        const auto near = [](QColor a, QColor b) {
            return qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 && qAbs(a.blue() - b.blue()) <= 3;
        };
        QVERIFY2(near(shot.pixelColor(atTop.toPoint()), top), qPrintable(shot.pixelColor(atTop.toPoint()).name()));
        // Most of the way down the gradient is close to its end.
        const QColor low = shot.pixelColor(atBottom.toPoint());
        QVERIFY2(qAbs(low.lightnessF() - bottom.lightnessF()) <= qAbs(top.lightnessF() - bottom.lightnessF()) * 0.2 + 0.01,
                 qPrintable(low.name()));
    }

    // Queue rows selected in the open sheet get the selection bar over the panel, 30 px above its
    // bottom, and its buttons act.
    void queueSheetHasTheSelectionBar() {
        WindowRig rig({.tracks = {u"a.mp3"_s, u"b.mp3"_s, u"c.mp3"_s}});
        QVERIFY(rig.start({700, 900}));
        QVERIFY(rig.playFirstTrack());
        QVERIFY(openSheet(rig));
        rig.app().queueSheetController()->animateToMax();
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isQueueSheetFull(), waitMs);
        QQuickItem* bar = rig.item(u"queueSheetSelection"_s);
        QVERIFY2(bar, "no selection bar in the queue sheet");
        QCOMPARE(bar->width(), 0.0);
        rig.app().selectionState()->queueSet().selectItem(IndexedItem{2, playbackOf(rig).queue().items[2]});
        QTRY_VERIFY_WITH_TIMEOUT(bar->width() > 0, waitMs);
        QQuickItem* panel = bar->parentItem()->findChild<QQuickItem*>(u"queueOrLyrics"_s, Qt::FindDirectChildrenOnly);
        QVERIFY(panel);
        const QRectF onPanel = bar->mapRectToItem(panel, QRectF(0, 0, bar->width(), bar->height()));
        QCOMPARE(onPanel.bottom(), panel->height() - 30);
        QVERIFY(qAbs(onPanel.center().x() - panel->width() / 2) <= 0.5);

        // Play next: the third track goes after the current one, and the selection is gone.
        const MusicItemPtr third = playbackOf(rig).queue().items[2];
        QQuickItem* playNext = nullptr;
        for (QQuickItem* button : rig.items(u"selectionPlayNext"_s))
            if (bar->isAncestorOf(button)) playNext = button;
        QVERIFY(playNext);
        rig.click(playNext);
        QTRY_COMPARE_WITH_TIMEOUT(playbackOf(rig).queue().items.size(), 4, waitMs);
        QCOMPARE(playbackOf(rig).queue().items[1], third);
        QCOMPARE(rig.app().selectionState()->count(), 0);
    }

    // ---- The queue sheet's tabs

    // A tab opens a collapsed sheet fully; in a full sheet the tab of the panel shown collapses
    // it, and the other tab switches panels with the sheet staying full.
    void queueSheetTabs_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("tapsLyrics");
        QTest::addColumn<bool>("full");
        QTest::newRow("collapsed, Lyrics") << u"collapsed"_s << true << true;
        QTest::newRow("collapsed, Queue") << u"collapsed"_s << false << true;
        QTest::newRow("full lyrics, Queue") << u"lyrics"_s << false << true;
        QTest::newRow("full queue, Lyrics") << u"queue"_s << true << true;
        QTest::newRow("full lyrics, Lyrics") << u"lyrics"_s << true << false;
        QTest::newRow("full queue, Queue") << u"queue"_s << false << false;
    }
    void queueSheetTabs() {
        QFETCH(QString, start);
        QFETCH(bool, tapsLyrics);
        QFETCH(bool, full);
        WindowRig rig(queuescreens::options(u"lyrics"_s));
        QVERIFY(rig.start({500, 900}));
        AppState& state = *rig.app().appState();
        QTRY_VERIFY_WITH_TIMEOUT(state.hasLyricsPlugin(), 10000);
        QVERIFY(rig.playFirstTrack());
        QVERIFY(openSheet(rig));
        SheetController& sheet = *rig.app().queueSheetController();
        QQuickItem* queueTab = rig.item(u"queueTab"_s);
        QQuickItem* lyricsTab = rig.item(u"lyricsTab"_s);
        QTRY_VERIFY_WITH_TIMEOUT(lyricsTab->isVisible(), waitMs);
        const auto shows = [&rig](bool lyrics) {
            return rig.item(lyrics ? u"lyricsQueue"_s : u"queue"_s) && !rig.item(lyrics ? u"queue"_s : u"lyricsQueue"_s);
        };
        if (start != u"collapsed"_s) {
            rig.click(start == u"lyrics"_s ? lyricsTab : queueTab);
            QTRY_VERIFY_WITH_TIMEOUT(state.isQueueSheetFull() && shows(start == u"lyrics"_s), waitMs);
            QTRY_COMPARE_WITH_TIMEOUT(sheet.size(), sheet.maxSize(), waitMs);
            // The curve overshoots: the move goes on a while at the clamped size.
            QTRY_VERIFY_WITH_TIMEOUT(!sheet.isMoving(), waitMs);
        }

        QSignalSpy moves(&sheet, &SheetController::sizeChanged);
        rig.click(tapsLyrics ? lyricsTab : queueTab);
        const bool movedAtOnce = sheet.isMoving();
        QTRY_VERIFY_WITH_TIMEOUT(shows(tapsLyrics), waitMs);
        QCOMPARE(state.isLyricsShown, tapsLyrics);
        if (!full) {
            QTRY_COMPARE_WITH_TIMEOUT(sheet.size(), sheet.minSize(), waitMs);
        } else if (start == u"collapsed"_s) {
            QTRY_VERIFY_WITH_TIMEOUT(state.isQueueSheetFull(), waitMs);
        } else {
            // A move starts with the tap that asks for it: none started, none is under way, none
            // was reported.
            QVERIFY(!movedAtOnce);
            QVERIFY(!sheet.isMoving());
            QCOMPARE(moves.count(), 0);
            QCOMPARE(sheet.size(), sheet.maxSize());
            QVERIFY(state.isQueueSheetFull());
        }
    }

    // ---- The page's layout

    // The page is a column with its parts pushed apart: equal gaps between the top row, the
    // covers, the block of texts and buttons, and the room the collapsed queue sheet covers, so
    // that no control lies under that sheet.
    void pagePartsArePushedApart_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("500x900") << QSize(500, 900);
        QTest::newRow("1200x500") << QSize(1200, 500);
        QTest::newRow("768x1000") << QSize(768, 1000);
    }
    void pagePartsArePushedApart() {
        QFETCH(QSize, size);
        WindowRig rig;
        QVERIFY(rig.start(size));
        QVERIFY(rig.playFirstTrack());
        QVERIFY(openSheet(rig));
        QQuickItem* page = rig.item(u"playbackControlsBody"_s);
        QTRY_COMPARE_WITH_TIMEOUT(page->mapToScene(QPointF(0, 0)).y(), 0.0, waitMs);
        const auto top = [](const QQuickItem* item) { return item->mapToScene(QPointF(0, 0)).y(); };
        const auto bottom = [](const QQuickItem* item) { return item->mapToScene(QPointF(0, item->height())).y(); };
        QQuickItem* body = rig.item(u"queueSheetBody"_s);
        const double sheetTop = top(body);
        QCOMPARE(sheetTop, top(page) + page->height() * (1 - 0.085));
        QQuickItem* topRow = rig.item(u"pageTopRow"_s);
        QQuickItem* carousel = rig.item(u"imagesCarousel"_s);
        QQuickItem* title = rig.item(u"pageTitle"_s);
        QQuickItem* transport = rig.item(u"pageTransport"_s);
        QVERIFY(topRow && carousel && title && transport);
        QQuickItem* titleBox = title->parentItem();
        const double afterTopRow = top(carousel) - bottom(topRow);
        const double afterCovers = top(titleBox) - bottom(carousel);
        const double beforeSheet = sheetTop - bottom(transport);
        QVERIFY2(afterTopRow > 0, qPrintable(QString::number(afterTopRow)));
        QVERIFY2(qAbs(afterCovers - afterTopRow) < 0.5 && qAbs(beforeSheet - afterTopRow) < 0.5,
                 qPrintable(u"%1 %2 %3"_s.arg(afterTopRow).arg(afterCovers).arg(beforeSheet)));
        for (const char* name : {"collapseButton", "equalizerDialogButton", "pageActionsButton", "imagesCarousel", "pageTitle",
                                 "pageArtist", "pageSlider", "elapsedTime", "totalTime", "pagePrevButton", "pagePlayButton",
                                 "pageNextButton"}) {
            QQuickItem* control = rig.item(QString::fromLatin1(name));
            QVERIFY2(control, name);
            QVERIFY2(bottom(control) <= sheetTop, name);
        }
    }

    // ---- The layout switch

    // Going wide with the sheet open closes it for good, three times over: no back arrow on a root
    // page, no event that says it opened, and one back press pops an opened album.
    void switchWithTheSheetOpen_data() {
        QTest::addColumn<QSize>("narrow");
        QTest::addColumn<QSize>("wide");
        QTest::addColumn<bool>("queueFull");
        QTest::newRow("700x900 to 1600x1000") << QSize(700, 900) << QSize(1600, 1000) << false;
        QTest::newRow("700x900 to 769x501") << QSize(700, 900) << QSize(769, 501) << false;
        QTest::newRow("1200x500 to 1600x1000") << QSize(1200, 500) << QSize(1600, 1000) << false;
        QTest::newRow("queue sheet full") << QSize(700, 900) << QSize(1600, 1000) << true;
    }
    void switchWithTheSheetOpen() {
        QFETCH(QSize, narrow);
        QFETCH(QSize, wide);
        QFETCH(bool, queueFull);
        WindowRig rig;
        QVERIFY(rig.start(narrow));
        QVERIFY(rig.playFirstTrack());
        AppState& state = *rig.app().appState();
        for (int round = 0; round < 3; ++round) {
            QVERIFY(openSheet(rig));
            if (queueFull) {
                rig.app().queueSheetController()->animateToMax();
                QTRY_VERIFY_WITH_TIMEOUT(state.isQueueSheetFull(), waitMs);
            }
            StdoutCapture out;
            QVERIFY(rig.resize(wide));
            QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"mainPageWide"_s), waitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"mainPage"_s), waitMs);
            QCoreApplication::processEvents();
            QCOMPARE(state.controlsSheetDegree(), OpenDegree::closed);
            QVERIFY(!state.isQueueSheetFull());
            QVERIFY(!state.canBack());
            QVERIFY(!rig.item(u"upButton"_s)->isVisible());
            QVERIFY2(!out.take().contains("PlaybackControlsOpen"), "the sheet said it opened");
            QVERIFY(rig.resize(narrow));
            QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"bottomControls"_s), waitMs);
            QCOMPARE(state.controlsSheetDegree(), OpenDegree::closed);
            SheetController& sheet = *rig.app().controlsSheetController();
            QCOMPARE(sheet.size(), sheet.minSize());
            QVERIFY(!state.canBack());
        }
        QVERIFY(rig.resize(wide));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"mainPageWide"_s), waitMs);
        FsSource& fs = rig.app().fsSource();
        waitForTask(fs.chooseTabAsync(int(fs.tabs().indexOf(FsSource::keyAlbums))));
        const auto albums = fs.getGroupList(FsSource::keyAlbums);
        QVERIFY(!albums.isEmpty());
        waitForTask(fs.chooseGroupAsync(albums.first()));
        state.update();
        QTRY_VERIFY_WITH_TIMEOUT(state.canBack(), waitMs);
        rig.key(Qt::Key_Back);
        QTRY_VERIFY_WITH_TIMEOUT(!state.canBack(), waitMs);
    }

    // ---- Track rows

    // Wide rows by the window's width and the stored columns, never by the body's live width.
    void rowsFollowTheStoredColumns_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("panelOpen");
        QTest::addColumn<bool>("wide");
        // Narrow, with a 1200 px body: 1200 x 0.5 < 768.
        QTest::newRow("1200x500") << QSize(1200, 500) << true << false;
        // A 762 px body, but 1560 x 0.5 = 780.
        QTest::newRow("1560x900") << QSize(1560, 900) << true << true;
        QTest::newRow("1500x900") << QSize(1500, 900) << true << false;
        QTest::newRow("1000x900, panel closed") << QSize(1000, 900) << false << true;
        QTest::newRow("769x900, panel closed") << QSize(769, 900) << false << false;
        QTest::newRow("700x900") << QSize(700, 900) << true << false;
    }
    void rowsFollowTheStoredColumns() {
        QFETCH(QSize, size);
        QFETCH(bool, panelOpen);
        QFETCH(bool, wide);
        WindowRig rig({.prepare = withSettings({{"isRightPanelOpen", panelOpen}})});
        QVERIFY(rig.start(size));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.items(u"tile"_s).isEmpty() || !rig.items(u"wideMiTile"_s).isEmpty(), waitMs);
        QQuickItem* rows = rig.item(u"sectionsWrapper"_s);
        QVERIFY(rows);
        QCOMPARE(rows->property("contentWide").toBool(), wide);
        QTRY_COMPARE_WITH_TIMEOUT(rig.items(u"wideMiTile"_s).isEmpty(), !wide, waitMs);
    }

    // A name holding newlines keeps one line in the wide row, inside it.
    void wideRowTextsKeepOneLine_data() {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("item");
        QTest::newRow("title") << QByteArray("title") << u"wideTitle"_s;
        QTest::newRow("artist") << QByteArray("artist") << u"wideArtist"_s;
        QTest::newRow("album") << QByteArray("album") << u"wideAlbum"_s;
    }
    void wideRowTextsKeepOneLine() {
        QFETCH(QByteArray, field);
        QFETCH(QString, item);
        WindowRig rig;
        QVERIFY(rig.start({1400, 900}));
        QQuickItem* tile = rig.create("import QtQuick\nimport \"tiles\"\nWideMiTile { width: 1200; " + field +
                                      ": \"one\\ntwo\\nthree\\nfour\\nfive\" }");
        QVERIFY(tile);
        rig.scope = tile;
        QQuickItem* text = rig.item(item);
        QVERIFY(text);
        QCOMPARE(text->property("lineCount").toInt(), 1);
        QVERIFY(text->property("contentHeight").toDouble() < tile->height());
    }

    // A two-line row keeps its texts inside its 68 px: lines of 1.2 times the font size, the
    // subtitle under the title. Narrow and in the narrowest wide window, on the Tracks page and in
    // the queue.
    void twoLineRowsKeepTheirTextsInside_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("row");
        QTest::newRow("tracks, 500x900") << QSize(500, 900) << u"tile"_s;
        QTest::newRow("tracks, 769x900") << QSize(769, 900) << u"tile"_s;
        QTest::newRow("queue, 769x900") << QSize(769, 900) << u"queueTile"_s;
    }
    void twoLineRowsKeepTheirTextsInside() {
        QFETCH(QSize, size);
        QFETCH(QString, row);
        const QString lineBreak = u"First line\nsecond line of name"_s;
        const QString wrapped = u"A title long enough to need a second line in the narrowest of these rows"_s;
        WindowRig rig({.tracks = {lineBreak + u".mp3"_s, wrapped + u".mp3"_s, u"short.mp3"_s}});
        QVERIFY(rig.start(size));
        QVERIFY(rig.playFirstTrack());
        QList<QQuickItem*> rows;
        QTRY_VERIFY_WITH_TIMEOUT((rows = rig.items(row)).size() >= 3, waitMs);
        QList<double> heights[3];
        for (QQuickItem* tile : std::as_const(rows)) {
            QVERIFY(tile->isVisible());
            QCOMPARE(tile->height(), 68.0);
            QQuickItem* title = tile->findChild<QQuickItem*>(u"tileTitle"_s);
            QQuickItem* subtitle = tile->findChild<QQuickItem*>(u"tileSubtitle"_s);
            QVERIFY(title && subtitle && subtitle->isVisible());
            const QRectF titleBox = title->mapRectToItem(tile, QRectF(0, 0, title->width(), title->height()));
            const QRectF subtitleBox = subtitle->mapRectToItem(tile, QRectF(0, 0, subtitle->width(), subtitle->height()));
            const QString what = tile->property("title").toString();
            QVERIFY2(titleBox.top() >= 0 && subtitleBox.bottom() <= tile->height(),
                     qPrintable(what + u": "_s + QString::number(titleBox.top()) + u" to "_s + QString::number(subtitleBox.bottom())));
            QVERIFY2(subtitleBox.top() >= titleBox.bottom(), qPrintable(what));
            const int lines = title->property("lineCount").toInt();
            QVERIFY(lines >= 1 && lines <= 2);
            heights[lines] << title->property("contentHeight").toDouble();
        }
        QCOMPARE(heights[1].size(), 1);
        QCOMPARE(heights[2].size(), 2);
        // The second line adds 1.2 times the font size.
        for (const double twoLines : heights[2]) QCOMPARE(twoLines - heights[1].first(), 16 * 1.2);
    }

    // A big tile's two-line title and its subtitle stay in the text area under its picture.
    void bigTileTextsStayInTheTextArea() {
        WindowRig rig;
        QVERIFY(rig.start({700, 900}));
        QQuickItem* tile = rig.create("import QtQuick\nimport \"tiles\"\nBigTile { tileWidth: 216; subtitle: \"An artist\";"
                                      " title: \"A title long enough to need a second line under the picture\" }");
        QVERIFY(tile);
        rig.scope = tile;
        QQuickItem* title = rig.item(u"bigTileTitle"_s);
        QQuickItem* subtitle = rig.item(u"bigTileSubtitle"_s);
        QVERIFY(title && subtitle);
        QCOMPARE(title->property("lineCount").toInt(), 2);
        QCOMPARE(title->property("contentHeight").toDouble(), 2 * 14 * 1.4);
        const double areaTop = 6 + (216 - 12);
        const QRectF box = subtitle->mapRectToItem(tile, QRectF(0, 0, subtitle->width(), subtitle->height()));
        QVERIFY2(box.bottom() <= areaTop + tile->property("textHeight").toDouble(), qPrintable(QString::number(box.bottom())));
    }

    // A file name holding a line break is one line wherever the current track is shown on one:
    // the now-playing title in its 32 px box above the artist, and the title and subtitle of both
    // bottom bars, inside their bar.
    void currentTrackTextsKeepOneLine_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("place");
        QTest::newRow("now-playing page") << QSize(500, 900) << u"page"_s;
        QTest::newRow("mini bar") << QSize(500, 900) << u"miniBar"_s;
        QTest::newRow("wide bar") << QSize(1200, 800) << u"bottomControlsWide"_s;
    }
    void currentTrackTextsKeepOneLine() {
        QFETCH(QSize, size);
        QFETCH(QString, place);
        WindowRig rig({.tracks = {u"First line\nsecond line of name.mp3"_s}});
        QVERIFY(rig.start(size));
        QVERIFY(rig.playFirstTrack());
        const QString oneLine = u"First line second line of name.mp3"_s;
        const auto top = [](const QQuickItem* item) { return item->mapToScene(QPointF(0, 0)).y(); };
        const auto bottom = [](const QQuickItem* item) { return item->mapToScene(QPointF(0, item->height())).y(); };
        const auto checkOneLine = [](const QQuickItem* text) {
            QVERIFY2(text->property("lineCount").toInt() == 1, qPrintable(text->property("text").toString()));
        };
        if (place == u"page"_s) {
            QVERIFY(openSheet(rig));
            QQuickItem* title = rig.item(u"pageTitle"_s);
            QQuickItem* artist = rig.item(u"pageArtist"_s);
            QVERIFY(title && artist);
            QTRY_COMPARE_WITH_TIMEOUT(title->property("text").toString(), oneLine, waitMs);
            rig.grab();
            QQuickItem* box = title->parentItem();
            QCOMPARE(box->height(), 32.0);
            QList<QQuickItem*> drawn;
            for (QQuickItem* item : title->findChildren<QQuickItem*>())
                if (item->inherits("QQuickText")) drawn << item;
            QVERIFY(!drawn.isEmpty());
            for (QQuickItem* text : std::as_const(drawn)) {
                checkOneLine(text);
                QCOMPARE(text->property("text").toString(), oneLine);
                QVERIFY(text->property("contentHeight").toDouble() <= box->height());
                QVERIFY(top(box) + text->property("contentHeight").toDouble() <= top(artist->parentItem()));
            }
            return;
        }
        QQuickItem* bar = rig.item(place);
        QVERIFY(bar);
        rig.scope = bar;
        QQuickItem* title = rig.item(u"trackDescriptionTitle"_s);
        QQuickItem* subtitle = rig.item(u"trackDescriptionSubtitle"_s);
        QVERIFY(title && subtitle);
        QTRY_COMPARE_WITH_TIMEOUT(title->property("text").toString(), oneLine, waitMs);
        rig.grab();
        checkOneLine(title);
        checkOneLine(subtitle);
        QVERIFY2(bottom(subtitle) <= bottom(bar), qPrintable(u"%1 > %2"_s.arg(bottom(subtitle)).arg(bottom(bar))));
    }

    // A saved column change re-asks at once: the panel closed at 1000 px gives wide rows.
    void rowsFollowAPanelToggle() {
        WindowRig rig;
        QVERIFY(rig.start({1000, 900}));
        QQuickItem* rows = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((rows = rig.item(u"sectionsWrapper"_s)), waitMs);
        QVERIFY(!rows->property("contentWide").toBool());
        rig.click(rig.item(u"rightPanelToggle"_s));
        QTRY_VERIFY_WITH_TIMEOUT(rows->property("contentWide").toBool(), waitMs);
        rig.click(rig.item(u"rightPanelToggle"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!rows->property("contentWide").toBool(), waitMs);
    }

    // ---- The wide queue

    // A shuffle moves every row: the list still opens its view on the current row, with nothing
    // above it, and a scroll reports offsets from the first row.
    void queueKeepsItsPlaceThroughAShuffle() {
        WindowRig rig({.tracks = {u"a.mp3"_s, u"b.mp3"_s, u"c.mp3"_s, u"d.mp3"_s, u"e.mp3"_s, u"f.mp3"_s,
                                  u"g.mp3"_s, u"h.mp3"_s, u"i.mp3"_s, u"j.mp3"_s, u"k.mp3"_s, u"l.mp3"_s,
                                  u"m.mp3"_s, u"n.mp3"_s, u"o.mp3"_s, u"p.mp3"_s, u"q.mp3"_s, u"r.mp3"_s}});
        QVERIFY(rig.start({1600, 1000}));
        QVERIFY(rig.playFirstTrack());
        waitForTask(playbackOf(rig).playByIdx_n(2));
        QQuickItem* list = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((list = rig.item(u"queueList"_s)) && list->isVisible(), waitMs);
        // The row of that index, in the list's coordinates.
        const auto rowTop = [&rig, list](int index) -> std::optional<double> {
            for (QQuickItem* row : rig.items(u"queueRow"_s))
                if (row->property("index").toInt() == index && row->isVisible())
                    return row->mapToItem(list, QPointF(0, 0)).y();
            return std::nullopt;
        };
        QTRY_COMPARE_WITH_TIMEOUT(rowTop(2).value_or(-1), 0.0, waitMs);
        for (int round = 0; round < 2; ++round) {
            rig.click(rig.item(u"shuffleButton"_s));
            QTRY_VERIFY_WITH_TIMEOUT(!playbackOf(rig).isProcessing(), waitMs);
            QCOMPARE(playbackOf(rig).queue().currentIdx, 0);
            QTRY_COMPARE_WITH_TIMEOUT(rowTop(0).value_or(-1), 0.0, waitMs);
            QCOMPARE(list->property("contentY").toDouble() - list->property("originY").toDouble(), 0.0);
            waitForTask(playbackOf(rig).playByIdx_n(3));
            QTRY_VERIFY_WITH_TIMEOUT(!playbackOf(rig).isProcessing(), waitMs);
        }
        // A wheel turn down one notch: the offset it reports counts from the first row.
        QTest::mouseMove(rig.window(), WindowRig::centreOf(list));
        QWheelEvent wheel(list->mapToScene(QPointF(list->width() / 2, list->height() / 2)),
                          list->mapToGlobal(QPointF(list->width() / 2, list->height() / 2)), {}, {0, -120},
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(rig.window(), &wheel);
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->queueScrollOffset() > 0, waitMs);
        const double offset = rig.app().appState()->queueScrollOffset();
        QCOMPARE(offset, list->property("contentY").toDouble() - list->property("originY").toDouble());
    }

    // The page's shuffle button loads a new list into the queue: a queue the user had scrolled
    // opens again at the current entry.
    void pageShuffleShowsTheCurrentEntry() {
        QStringList names;
        for (int i = 0; i < 30; ++i) names << u"t%1.mp3"_s.arg(i, 2, 10, QChar(u'0'));
        WindowRig rig({.tracks = names});
        QVERIFY(rig.start({1600, 1000}));
        QVERIFY(rig.playFirstTrack());
        waitForTask(playbackOf(rig).playByIdx_n(4));
        QQuickItem* list = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((list = rig.item(u"queueList"_s)) && list->isVisible(), waitMs);
        const auto offset = [list] { return list->property("contentY").toDouble() - list->property("originY").toDouble(); };
        QTRY_COMPARE_WITH_TIMEOUT(offset(), 4 * 68.0, waitMs);
        const QPointF at = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
        QTest::mouseMove(rig.window(), at.toPoint());
        for (int notch = 0; notch < 10; ++notch) {
            QWheelEvent wheel(at, list->mapToGlobal(QPointF(list->width() / 2, list->height() / 2)), {}, {0, -120},
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(rig.window(), &wheel);
        }
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->queueScrollOffset() > 4 * 68.0 + 68, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!list->property("moving").toBool(), waitMs);
        const double scrolled = offset();
        QVERIFY(scrolled > 5 * 68.0);

        QQuickItem* shuffle = rig.item(u"pageActionButton"_s);
        QTRY_VERIFY_WITH_TIMEOUT(shuffle && shuffle->isVisible(), waitMs);
        rig.click(shuffle);
        QTRY_COMPARE_WITH_TIMEOUT(rig.app().appState()->queueScrollOffset(), -1.0, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!playbackOf(rig).isProcessing(), waitMs);
        // The shuffle makes its first entry current, which is also the top of the list.
        QCOMPARE(playbackOf(rig).queue().currentIdx, 0);
        QTRY_COMPARE_WITH_TIMEOUT(offset(), 0.0, waitMs);
        // The list shows the current entry, not the top: until the user scrolls it, it goes with
        // the current entry.
        waitForTask(playbackOf(rig).playByIdx_n(6));
        QTRY_VERIFY_WITH_TIMEOUT(!playbackOf(rig).isProcessing(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(offset(), 6 * 68.0, waitMs);
        QCOMPARE(rig.app().appState()->queueScrollOffset(), -1.0);
    }

    // ---- The collapsed bar and the header

    // Nothing of the list shows between the collapsed mini bar and the tab bar.
    void collapsedBarLeavesNoStrip() {
        WindowRig rig({.tracks = {u"a.mp3"_s, u"b.mp3"_s, u"c.mp3"_s, u"d.mp3"_s, u"e.mp3"_s, u"f.mp3"_s,
                                  u"g.mp3"_s, u"h.mp3"_s, u"i.mp3"_s, u"j.mp3"_s, u"k.mp3"_s, u"l.mp3"_s,
                                  u"m.mp3"_s, u"n.mp3"_s}});
        QVERIFY(rig.start({700, 900}));
        QVERIFY(rig.playFirstTrack());
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"miniBar"_s) && rig.item(u"tabBar"_s), waitMs);
        QQuickItem* bar = rig.item(u"miniBar"_s);
        QQuickItem* tabs = rig.item(u"tabBar"_s);
        QTRY_VERIFY_WITH_TIMEOUT(rig.items(u"tile"_s).size() >= 10, waitMs);
        const int below = int(std::ceil(bar->mapToScene(QPointF(0, bar->height())).y()));
        const int tabsTop = int(std::floor(tabs->mapToScene(QPointF(0, 0)).y()));
        QVERIFY(tabsTop > below);
        QQuickItem* probe = rig.create("import QtQuick\nimport Corvane\nItem { readonly property color bg: AppearanceState.bgColor }");
        const QColor bg = probe->property("bg").value<QColor>();
        const QImage shot = rig.grab();
        QVERIFY2(allOf(shot, QRect(0, below, shot.width(), tabsTop - below), bg), "a list row shows under the player bar");
    }

    // The panel toggle draws the filled glyph while the panel is open, the outline one while closed.
    void panelToggleIconDiffers() {
        WindowRig rig;
        QVERIFY(rig.start({1600, 1000}));
        QQuickItem* toggle = rig.item(u"rightPanelToggle"_s);
        QVERIFY(toggle);
        const QRect box = toggle->mapRectToScene(QRectF(0, 0, toggle->width(), toggle->height())).toRect();
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"rightPanel"_s)->isVisible(), waitMs);
        const QImage open = rig.grab().copy(box);
        rig.click(toggle);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"rightPanel"_s)->isVisible(), waitMs);
        // Away from the button, so that no hover overlay differs.
        QTest::mouseMove(rig.window(), {5, 500});
        const QImage closed = rig.grab().copy(box);
        int differing = 0;
        for (int y = 0; y < box.height(); ++y)
            for (int x = 0; x < box.width(); ++x) differing += open.pixel(x, y) != closed.pixel(x, y);
        QVERIFY2(differing > 20, qPrintable(QString::number(differing)));
    }

    // Every glyph the screens ask in the fill weight (the panel toggle, the sidebar's update badge,
    // the now-playing play button) is drawn from the fill font, not the outline one.
    void fillWeightDrawsTheFillFont_data() {
        QTest::addColumn<QString>("glyph");
        QTest::newRow("sidebar") << u"Icons.glyphs.sidebar"_s;
        QTest::newRow("download") << u"Icons.glyphs.download"_s;
        QTest::newRow("play") << u"Icons.playFillIcon(1)"_s;
        QTest::newRow("pause") << u"Icons.playFillIcon(0)"_s;
    }
    void fillWeightDrawsTheFillFont() {
        QFETCH(QString, glyph);
        WindowRig rig;
        QVERIFY(rig.start({700, 900}));
        QQuickItem* pair = rig.create(QByteArray(R"(
import QtQuick
import Corvane
import "qrc:/Corvane/view/qml/components"
Rectangle {
    z: 100
    width: 120; height: 60
    color: "black"
    Icon { objectName: "regularIcon"; x: 0; codePoint: )") + glyph.toUtf8() + R"(; weight: Icons.Regular; size: 48; color: "white" }
    Icon { objectName: "fillIcon"; x: 60; codePoint: )" + glyph.toUtf8() + R"(; weight: Icons.Fill; size: 48; color: "white" }
})");
        QVERIFY(pair);
        const QImage shot = rig.grab();
        const auto drawn = [&shot](const QQuickItem* icon) {
            return shot.copy(icon->mapRectToScene(QRectF(0, 0, icon->width(), icon->height())).toRect());
        };
        const QImage regular = drawn(rig.item(u"regularIcon"_s));
        const QImage fill = drawn(rig.item(u"fillIcon"_s));
        QCOMPARE(regular.size(), fill.size());
        int lit = 0;
        int differing = 0;
        for (int y = 0; y < regular.height(); ++y) {
            for (int x = 0; x < regular.width(); ++x) {
                lit += qGray(regular.pixel(x, y)) > 128;
                differing += qAbs(qGray(regular.pixel(x, y)) - qGray(fill.pixel(x, y))) > 64;
            }
        }
        QVERIFY2(lit > 0, "no outline glyph drawn");
        // The same font twice draws the same pixels; the fill glyph differs at least in part (the
        // download arrow only in its head).
        QVERIFY2(differing > 10, qPrintable(u"%1 of %2"_s.arg(differing).arg(lit)));
    }

    // ---- Log lines

    // The screens' view and build lines come with their switches on and stay silent otherwise.
    void viewAndBuildLines_data() {
        QTest::addColumn<bool>("on");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }
    void viewAndBuildLines() {
        QFETCH(bool, on);
        WindowRig rig({.tracks = {u"a.mp3"_s, u"b.mp3"_s}});
        const auto restore = qScopeGuard([view = Logger::isLogView(), build = Logger::isLogBuild()] {
            Logger::isLogView() = view;
            Logger::isLogBuild() = build;
        });
        Logger::isLogView() = on;
        Logger::isLogBuild() = on;
        StdoutCapture out;
        QVERIFY(rig.start({700, 900}));
        QVERIFY(rig.playFirstTrack());
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"miniBar"_s), waitMs);
        QQuickItem* bar = rig.item(u"miniBar"_s);
        QTest::mouseClick(rig.window(), Qt::LeftButton, {}, bar->mapToScene(QPointF(bar->width() / 3, bar->height() / 2)).toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(rig.app().appState()->controlsSheetDegree(), OpenDegree::opened, waitMs);
        QQuickItem* slider = rig.item(u"pageSlider"_s);
        const QPoint from = slider->mapToScene(QPointF(slider->width() * 0.2, slider->height() / 2)).toPoint();
        QTest::mousePress(rig.window(), Qt::LeftButton, {}, from);
        QTest::mouseMove(rig.window(), from + QPoint(40, 0));
        QTest::mouseRelease(rig.window(), Qt::LeftButton, {}, from + QPoint(40, 0));
        rig.click(rig.item(u"collapseButton"_s));
        QTRY_COMPARE_WITH_TIMEOUT(rig.app().appState()->controlsSheetDegree(), OpenDegree::closed, waitMs);
        QVERIFY(rig.resize({1600, 1000}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"rightPanelToggle"_s), waitMs);
        rig.click(rig.item(u"rightPanelToggle"_s));
        const QByteArray log = out.take();
        for (const char* line : {"animateTo 1.0", "PlaybackControlsPage", "ImagesCarousel", "DraggableQueue",
                                 "onStart - ", "onChanged - ", "onEnd - ", "To=", "(Wide) Right panel toggled"})
            QVERIFY2(log.contains(line) == on, line);
    }
};

QTEST_MAIN(TestNowPlaying)
#include "tst_now_playing.moc"
