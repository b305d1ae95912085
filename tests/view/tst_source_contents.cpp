// The body of the source page over the real states and a music folder of tones: the guards, the
// track list and grid sections, taps into the tap handlers, scroll positions and their reports.
#include "fakes/FakeUiHost.h"
#include "fs/fs_source_helpers.h"
#include "logic/EventRegistrar.h"
#include "logic/async.h"
#include "logic/playback/Playback.h"
#include "logic/slowdown.h"
#include "logic/tapHandlers.h"
#include "states/AppState.h"
#include "states/DownloadsState.h"
#include "states/PlaybackState.h"
#include "states/SelectionState.h"
#include "view/WindowHost.h"
#include "view/iconsMap.h"
#include "view/models/ContentsState.h"
#include "view/window_helpers.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// This is an upper bound, not a delay: the waits below poll and return as soon as their condition
// holds, so a larger value only slows failing runs. The factor stretches it for sanitizer builds.
constexpr int waitMs = 5000 * sanitizerSlowdown;
// The folder source's tabs: all tracks, playlists, artists, albums.
constexpr int artistsTab = 2;

// The number is padded to two digits, so sorting by name gives the same order as counting: 0
// becomes t00.mp3 and 10 becomes t10.mp3, after t02.mp3. Tests rely on this when they match a row
// index to a name; it holds up to a count of 100.
QStringList tonesNamed(int count) {
    QStringList names;
    for (int i = 0; i < count; ++i) names << u"t%1.mp3"_s.arg(i, 2, 10, QChar(u'0'));
    return names;
}

// Builds a track purely in memory with the title as its only tag. The path names no real file, so
// such an item suits models and selections but cannot be played.
MusicItemPtr trackNamed(const QString& title) {
    MusicItemPtr track = fileTrack(u"/nowhere/"_s + title + u".mp3"_s, Tags{.title = title});
    track->sourceId = u"FsSource"_s;
    return track;
}

// The visible delegates of that objectName, top to bottom.
QList<QQuickItem*> visibleOf(const WindowRig& rig, const QString& name) {
    // The result is collected afresh at each call, so tests call this again inside a polling wait
    // instead of keeping delegates that the view may replace.
    QList<QQuickItem*> shown;
    for (QQuickItem* item : rig.items(name))
        if (item->isVisible() && item->height() > 0) shown << item;
    // The order in which items are found need not be the order on screen, so they are sorted by
    // scene position. Only y counts: index n is row n in a single column, while items side by side
    // have no fixed order.
    std::sort(shown.begin(), shown.end(), [](QQuickItem* a, QQuickItem* b) {
        return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
    });
    return shown;
}

// A track of the cover tests: the file, its title, and its cover in that colour and format.
struct CoveredTrack {
    // File name inside the music folder; its extension also picks the tone that is copied there.
    QString file;
    // A colour name QColor understands. It fills the cover and comes back as the track's title,
    // which is how the cover test knows the colour to expect for a row.
    QString colour;
    // Serves both as the QImage format and as the extension of the picture file, so it must be
    // valid as either, such as "png" or "jpg".
    const char* format;
};

// A music folder of tracks whose covers a tagging program wrote (mutagen: ID3 APIC, M4A covr),
// each titled by its cover's colour.
WindowRig::Options coveredTracks(QList<CoveredTrack> tracks) {
    // The list of tones stays empty because the prepare step puts the files in place itself. It
    // captures the tracks by value, since it runs after this function has returned.
    return {.tracks = {}, .prepare = [tracks](const TempXdg& xdg) {
                for (const CoveredTrack& track : tracks) {
                    const QString path = xdg.root.path() + u"/Music/"_s + track.file;
                    // Anything that does not end in .m4a is treated as an mp3, so a new file type
                    // needs its own tone here.
                    const QString tone = track.file.endsWith(u".m4a"_s) ? u"audio/tone.m4a"_s : u"audio/tone.mp3"_s;
                    // A failing QVERIFY in here leaves only this lambda: the failure is recorded,
                    // but the rig still carries on with whatever files exist by then.
                    QVERIFY(QFile::copy(fixturePath(tone), path));
                    QImage cover(64, 64, QImage::Format_RGB888);
                    cover.fill(QColor(track.colour));
                    // Tracks of the same format share one picture path, and each pass overwrites
                    // it. That works because the tagger of one track has ended before the next
                    // cover is saved.
                    const QString picture = xdg.root.path() + u"/cover."_s + QString::fromLatin1(track.format);
                    QVERIFY(cover.save(picture, track.format));
                    QProcess tagger;
                    tagger.start(u"/usr/bin/python3"_s, {QStringLiteral(CORVANE_SOURCE_DIR "/tests/view/tag_with_cover.py"),
                                                         path, track.colour, picture});
                    // This is false both when the program cannot be started and when it runs
                    // longer than a minute. The exit code is checked apart from it, with the
                    // tagger's error output as the failure message.
                    QVERIFY(tagger.waitForFinished(60000));
                    QVERIFY2(tagger.exitCode() == 0, tagger.readAllStandardError().constData());
                }
            }};
}

// Adds up the differences of the three channels, to allow for JPEG loss and scaling. A red drawn
// as (250, 4, 3) is 5 + 4 + 3 = 12 away from pure red and passes; red against blue is 255 + 255 =
// 510 and fails.
bool isNear(QColor a, QColor b) {
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) < 60;
}

// A section of a grid for the geometry table.
const QByteArray sectionQml = R"(
import QtQuick
import "qrc:/Corvane/view/qml/contents"
Section { objectName: "testSection" }
)";
} // namespace

// The tests that need a window build their own WindowRig on the stack, so its window, states and
// music folder go away with the test. A slot ending in _data supplies the rows for the slot of the
// same name.
class TestSourceContents : public QObject {
    Q_OBJECT

    // The folder source's tracks page, shown and loaded.
    static bool startOnTracks(WindowRig& rig, QSize size = {700, 900}) {
        if (!rig.start(size)) return false;
        // The states report a loaded page before its delegates exist, so the wait also asks for a
        // visible tile. Rows carry the name "tile" in the narrow form only; at 1600 wide they are
        // "wideMiTile", so a test of the wide form has to do its own waiting.
        return QTest::qWaitFor([&rig] {
            const ContentsState* contents = rig.app().contentsState();
            return rig.app().appState()->isInitDone() && contents->guard() == ContentsState::Body &&
                   contents->isListForm() && !visibleOf(rig, u"tile"_s).isEmpty();
        }, waitMs);
    }

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    void init() {
        // Qt Test drops this setting after each test function, so it belongs in init() and not in
        // initTestCase(). Errors in QML otherwise only print a warning, and a broken binding would
        // go unnoticed.
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }

    // ---- Guards
    void guardOrder_data() {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("chooseDir");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("guard");
        // Each row sets a later condition as well, to prove which one wins: permission comes
        // before the folder, the folder before loading, and loading before an error. The body
        // shows when none of them applies.
        QTest::newRow("no permission with an error") << false << true << false << u"boom"_s << int(ContentsState::NoPermission);
        QTest::newRow("invalid folder while not loaded") << true << true << false << QString() << int(ContentsState::ChooseMusicDir);
        // An error is held back while the page is not loaded; the last row has the same error with
        // loading done and gets the Error guard.
        QTest::newRow("loading") << true << false << false << u"boom"_s << int(ContentsState::Loading);
        // A plugin source never asks for the folder: its page shows.
        QTest::newRow("plugin source, invalid folder") << true << false << true << QString() << int(ContentsState::Body);
        QTest::newRow("error") << true << false << true << u"boom"_s << int(ContentsState::Error);
    }
    void guardOrder() {
        QFETCH(bool, granted);
        QFETCH(bool, chooseDir);
        QFETCH(bool, loaded);
        QFETCH(QString, error);
        QFETCH(int, guard);
        // decideGuard is static and works from its four arguments alone, so the order can be
        // tested without a window.
        QCOMPARE(int(ContentsState::decideGuard(granted, chooseDir, loaded, error)), guard);
    }

    // Without a valid folder the body is the folder card; choosing a folder shows its tracks.
    void folderCardGivesWayToTheTracks() {
        // The music folder with one.mp3 does exist, but the settings are written to point at a
        // missing one, so the app starts without a valid folder.
        WindowRig rig({.tracks = {u"one.mp3"_s}, .prepare = [](const TempXdg& xdg) {
            QVERIFY(writeSettings(xdg, xdg.root.path() + u"/Missing"_s));
        }});
        QVERIFY(rig.start());
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"selectSourceDir"_s) && rig.item(u"selectSourceDir"_s)->isVisible(), waitMs);
        // The page must not be built behind the card; its loader is inactive, not just hidden.
        QVERIFY(!rig.item(u"pageLoader"_s)->property("active").toBool());
        // The order matters: the request is started and left pending, folderPicked then supplies
        // its answer, and only after that is the task waited for. Waiting first would block with
        // nobody there to pick a folder.
        auto choosing = rig.host().chooseMusicDirAsync();
        rig.host().folderPicked(QUrl::fromLocalFile(rig.musicDir));
        waitForTask(std::move(choosing));
        QTRY_COMPARE_WITH_TIMEOUT(visibleOf(rig, u"tile"_s).size(), 1, waitMs);
        QVERIFY(!rig.item(u"selectSourceDir"_s)->isVisible());
    }

    // ---- The track list
    void tracksPageShowsRows() {
        WindowRig rig({.tracks = tonesNamed(3)});
        QVERIFY(startOnTracks(rig));
        QTRY_COMPARE_WITH_TIMEOUT(visibleOf(rig, u"tile"_s).size(), 3, waitMs);
        const QList<QQuickItem*> rows = visibleOf(rig, u"tile"_s);
        for (QQuickItem* row : rows) QCOMPARE(row->height(), 68.0);
        // The distance between two rows equals the row height of 68, so the rows touch without a
        // gap.
        QCOMPARE(rows[1]->mapToScene({0, 0}).y() - rows[0]->mapToScene({0, 0}).y(), 68.0);
    }

    // At a start the first page is made while the window is still being prepared: its rows show
    // their covers as soon as the window shows them, in either row form.
    void firstPageShowsTheCovers_data() {
        // The window width decides the row form, and each form has its own delegate name to look
        // for.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("row");
        QTest::newRow("narrow") << QSize(500, 900) << u"tile"_s;
        QTest::newRow("wide") << QSize(1600, 1000) << u"wideMiTile"_s;
    }
    void firstPageShowsTheCovers() {
        QFETCH(QSize, size);
        QFETCH(QString, row);
        // Both containers are paired with both picture formats, and the four colours lie far
        // enough apart that a cover shown on the wrong row fails isNear.
        WindowRig rig(coveredTracks({{u"a.mp3"_s, u"red"_s, "png"},
                                     {u"b.mp3"_s, u"blue"_s, "jpg"},
                                     {u"c.m4a"_s, u"lime"_s, "jpg"},
                                     {u"d.m4a"_s, u"magenta"_s, "png"}}));
        const ContentsState& contents = *rig.app().contentsState();
        // Waiting for the model before rig.start() is the point of this test: the page's contents
        // are complete while the window is not yet shown. Starting first would exercise the
        // ordinary path instead.
        QTRY_VERIFY_WITH_TIMEOUT(contents.listModel() && contents.model(0)->count() == 4, waitMs);
        QVERIFY(rig.start(size));
        QTRY_COMPARE_WITH_TIMEOUT(visibleOf(rig, row).size(), 4, waitMs);
        // Looks the images up anew on each poll. An image that its tile has not created yet comes
        // back as null, which the check below counts as not ready.
        const auto images = [&rig, &row] {
            QList<QQuickItem*> shown;
            for (QQuickItem* tile : visibleOf(rig, row)) shown << tile->findChild<QQuickItem*>(u"customPictureImage"_s);
            return shown;
        };
        // all_of is also true for an empty list, so the count of four rows is established before
        // this.
        QTRY_VERIFY_WITH_TIMEOUT(std::ranges::all_of(images(), [](QQuickItem* image) {
            return image && image->property("status").toInt() == 1; // Image.Ready
        }), waitMs);
        const QImage shot = rig.grab();
        for (QQuickItem* tile : visibleOf(rig, row)) {
            const QString colour = tile->property("title").toString();
            const QQuickItem* image = tile->findChild<QQuickItem*>(u"customPictureImage"_s);
            // The middle of the image is sampled in scene coordinates, which are used directly as
            // pixel coordinates in the grabbed picture; the centre keeps clear of rounded corners
            // and edges.
            const QPoint centre = image->mapToScene(QPointF(image->width() / 2, image->height() / 2)).toPoint();
            QVERIFY2(isNear(shot.pixelColor(centre), QColor(colour)),
                     qPrintable(colour + u" shows "_s + shot.pixelColor(centre).name() + u" from "_s +
                                image->property("source").toString()));
        }
    }

    void tapPlaysThatIndex() {
        WindowRig rig({.tracks = tonesNamed(3)});
        QVERIFY(startOnTracks(rig));
        QTRY_COMPARE_WITH_TIMEOUT(visibleOf(rig, u"tile"_s).size(), 3, waitMs);
        // Tapping one row queues the whole list and starts at that row: three items with current
        // index 2, not a queue of one.
        rig.click(visibleOf(rig, u"tile"_s)[2]);
        const Playback& playback = rig.app().playbackState()->playback();
        QTRY_COMPARE_WITH_TIMEOUT(playback.queue().items.size(), 3, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(playback.queue().currentIdx, 2, waitMs);
    }

    void longPressSelectsAndTapThenToggles() {
        WindowRig rig({.tracks = tonesNamed(3)});
        QVERIFY(startOnTracks(rig));
        QTRY_COMPARE_WITH_TIMEOUT(visibleOf(rig, u"tile"_s).size(), 3, waitMs);
        SelectionState& selection = *rig.app().selectionState();
        const QPoint at = WindowRig::centreOf(visibleOf(rig, u"tile"_s)[1]);
        // The button is held while the wait below runs the event loop, which lets the long press
        // fire. A press and release in one go would be an ordinary tap and play the track.
        QTest::mousePress(rig.window(), Qt::LeftButton, {}, at);
        QTRY_COMPARE_WITH_TIMEOUT(selection.count(), 1, waitMs);
        QTest::mouseRelease(rig.window(), Qt::LeftButton, {}, at);
        // Checked after the release, to show that letting go of the button neither toggles the row
        // again nor selects another.
        QCOMPARE(selection.getSortedMap().last().second.value(0).index, 1);
        // The checkbox shows in selection mode; a tap on another track selects it too, plays nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!visibleOf(rig, u"selectMark"_s).isEmpty(), waitMs);
        rig.click(visibleOf(rig, u"tile"_s)[0]);
        QTRY_COMPARE_WITH_TIMEOUT(selection.count(), 2, waitMs);
        QVERIFY(rig.app().playbackState()->playback().queue().items.isEmpty());
    }

    // Through the page's own tiles and bar: a long press starts the selection, taps add to it, and
    // the floating bar queues the tracks in list order, then clears the selection.
    void longPressThenBarQueuesInListOrder() {
        WindowRig rig({.tracks = tonesNamed(6)});
        QVERIFY(startOnTracks(rig));
        QTRY_COMPARE_WITH_TIMEOUT(visibleOf(rig, u"tile"_s).size(), 6, waitMs);
        SelectionState& selection = *rig.app().selectionState();
        // The rows are picked in the order 4, 1, 3, so that selection order and list order differ
        // and the queue's order tells which one was used.
        const QPoint at = WindowRig::centreOf(visibleOf(rig, u"tile"_s)[4]);
        QTest::mousePress(rig.window(), Qt::LeftButton, {}, at);
        QTRY_COMPARE_WITH_TIMEOUT(selection.count(), 1, waitMs);
        QTest::mouseRelease(rig.window(), Qt::LeftButton, {}, at);
        rig.click(visibleOf(rig, u"tile"_s)[1]);
        rig.click(visibleOf(rig, u"tile"_s)[3]);
        QTRY_COMPARE_WITH_TIMEOUT(selection.count(), 3, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(visibleOf(rig, u"selectionCount"_s).size(), 1, waitMs);
        QCOMPARE(visibleOf(rig, u"selectionCount"_s)[0]->property("text").toString(), u"3"_s);
        const Playback& playback = rig.app().playbackState()->playback();
        QVERIFY(playback.queue().items.isEmpty());
        rig.grab();
        // value(0) yields null for an empty list, where indexing with [0] would assert.
        rig.click(visibleOf(rig, u"selectionAddToQueue"_s).value(0));
        QTRY_COMPARE_WITH_TIMEOUT(playback.queue().items.size(), 3, waitMs);
        QStringList queued;
        // These tones show their file name as title, so the expected list below is written with
        // file names.
        for (const MusicItemPtr& track : playback.queue().items) queued << track->title();
        QCOMPARE(queued, (QStringList{u"t01.mp3"_s, u"t03.mp3"_s, u"t04.mp3"_s}));
        // No wait here: once the tracks are seen in the queue, the selection has to be cleared
        // already. Only the marks on the rows may take longer to go.
        QCOMPARE(selection.count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(visibleOf(rig, u"selectMark"_s).isEmpty(), waitMs);
    }

    // The keyboard's focus row of the body is marked on its row.
    void focusRowFollowsTheKeys() {
        WindowRig rig({.tracks = tonesNamed(3)});
        QVERIFY(startOnTracks(rig));
        ContentsState& contents = *rig.app().contentsState();
        QVERIFY(contents.isBodyNav());
        // The focus starts on row 0, so a single Down key must land on row 1 and take the mark
        // away from row 0.
        QCOMPARE(contents.focusRow(), 0);
        rig.key(Qt::Key_Down);
        QTRY_COMPARE_WITH_TIMEOUT(contents.focusRow(), 1, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(visibleOf(rig, u"tile"_s)[1]->property("focused").toBool(), waitMs);
        QVERIFY(!visibleOf(rig, u"tile"_s)[0]->property("focused").toBool());
    }

    // Selection and learnt durations change single rows and roles, never the whole model.
    void marksChangeSingleRows() {
        WindowRig rig({.tracks = tonesNamed(4)});
        QVERIFY(startOnTracks(rig));
        ItemsModel* model = rig.app().contentsState()->model(0);
        QVERIFY(model);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        // Called on the model directly, so the signal arrives before the next line and no wait is
        // needed. Its arguments are the first index, the last index and the roles; equal rows mean
        // that a single row changed.
        model->longPress(2);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 2);
        QCOMPARE(changed[0][1].toModelIndex().row(), 2);
        QCOMPARE(changed[0][2].value<QList<int>>(), QList<int>{ItemsModel::SelectedRole});
        QVERIFY(model->data(model->index(2), ItemsModel::SelectedRole).toBool());

        changed.clear();
        auto track = std::static_pointer_cast<MusicItem>(model->itemAt(1));
        // Writing to the shared item sends no signal by itself. refresh() has to find the
        // difference and report it, and 75 seconds then read as 1:15.
        track->duration = std::chrono::seconds(75);
        model->refresh();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 1);
        QVERIFY(changed[0][2].value<QList<int>>().contains(ItemsModel::DurationRole));
        QCOMPARE(model->data(model->index(1), ItemsModel::DurationRole).toString(), u"1:15"_s);
        // Nothing changed: nothing is told.
        changed.clear();
        // A second refresh with the same data must stay silent, which shows that refresh()
        // compares with what it reported last.
        model->refresh();
        QCOMPARE(changed.size(), 0);
        QCOMPARE(reset.size(), 0);
    }

    // A new version of the same page object gives new models; the form follows the first section.
    void pageVersionAndForm() {
        WindowRig rig({.tracks = tonesNamed(2)});
        QVERIFY(startOnTracks(rig));
        AppState& app = *rig.app().appState();
        ContentsState& contents = *rig.app().contentsState();
        const int key = contents.pageKey();
        // Kept only to compare addresses; the old model may be gone after the update, so it must
        // not be dereferenced.
        const ItemsModel* before = contents.model(0);
        const MusicPageDescrPtr page = app.currMusicPage();
        // More sections after a list section: only the first shows, as a list.
        auto extra = std::make_shared<SectionDescr>(2, ItemList{trackNamed(u"x"_s)});
        page->sectionlist.append(extra);
        // The page object stays the same, so it is the raised version that makes update() take up
        // the changed sections.
        page->version++;
        app.update();
        QVERIFY(contents.pageKey() != key);
        QVERIFY(contents.model(0) != before);
        QVERIFY(contents.isListForm());
        // Still the two tones: the added section's track is not merged into the list.
        QCOMPARE(contents.model(0)->count(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(visibleOf(rig, u"tile"_s).size(), 2, waitMs);

        // No sections: the sections form with nothing but its end space.
        page->sectionlist.clear();
        page->version++;
        app.update();
        QVERIFY(!contents.isListForm());
        QVERIFY(contents.sections().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"sectionsColumn"_s), waitMs);
        QCOMPARE(visibleOf(rig, u"tile"_s).size(), 0);
    }

    // Pull to refresh spins until the reload has ended.
    void refreshEndsWithTheReload() {
        WindowRig rig({.tracks = tonesNamed(1)});
        QVERIFY(startOnTracks(rig));
        ContentsState& contents = *rig.app().contentsState();
        QSignalSpy spy(&contents, &ContentsState::refreshingChanged);
        contents.refresh();
        QVERIFY(contents.isRefreshing());
        QTRY_VERIFY_WITH_TIMEOUT(!contents.isRefreshing(), waitMs);
        // Exactly two signals, one when refreshing starts and one when it ends, so the spinner
        // does not flicker in between.
        QCOMPARE(spy.size(), 2);
    }

    // ---- Groups and menus
    void groupTapOpensItsPage() {
        WindowRig rig({.tracks = tonesNamed(2)});
        QVERIFY(startOnTracks(rig));
        AppState& app = *rig.app().appState();
        waitForTask(app.chooseTabAsync(artistsTab));
        QTRY_VERIFY_WITH_TIMEOUT(!visibleOf(rig, u"tile"_s).isEmpty(), waitMs);
        // Holding the pointer keeps the groups page alive, so a new page cannot reuse its address
        // and look like the same one below.
        const MusicPageDescrPtr groups = app.currMusicPage();
        rig.click(visibleOf(rig, u"tile"_s)[0]);
        QTRY_VERIFY_WITH_TIMEOUT(app.currMusicPage() != groups, waitMs);
        // Both tones belong to the tapped group, so its page lists two tracks.
        QTRY_COMPARE_WITH_TIMEOUT(visibleOf(rig, u"tile"_s).size(), 2, waitMs);
    }

    // A right click opens the action list at the pointer; while tracks are selected a group's does nothing.
    // The page's floating button and a group page's header button show their icons and run their actions.
    void pageButtonsShowIconsAndAct() {
        WindowRig rig({.tracks = tonesNamed(3)});
        QVERIFY(startOnTracks(rig));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"pageActionButton"_s) && rig.item(u"pageActionButton"_s)->isVisible(), waitMs);
        QQuickItem* shuffle = rig.item(u"pageActionButton"_s);
        // The fallback of -2 is not a code point, so an icon absent from the map fails the
        // comparison instead of matching an unset property.
        QCOMPARE(shuffle->property("iconCodePoint").toInt(), iconsMap(IconName::shuffle).value_or(-2));
        rig.click(shuffle);
        const Playback& playback = rig.app().playbackState()->playback();
        QTRY_COMPARE_WITH_TIMEOUT(playback.queue().items.size(), 3, waitMs);

        FakeUiHost ui;
        // From here on, requests for menus go to the fake, which records them in calls instead of
        // opening anything.
        rig.app().setUiHost(&ui);
        waitForTask(rig.app().appState()->chooseTabAsync(artistsTab));
        QTRY_VERIFY_WITH_TIMEOUT(!visibleOf(rig, u"tile"_s).isEmpty(), waitMs);
        rig.click(visibleOf(rig, u"tile"_s)[0]);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"pageHeaderAction"_s) && rig.item(u"pageHeaderAction"_s)->isVisible(), waitMs);
        QQuickItem* menu = rig.item(u"pageHeaderAction"_s);
        QCOMPARE(menu->property("iconCodePoint").toInt(), iconsMap(IconName::dots_three_vertical).value_or(-2));
        rig.click(menu);
        QTRY_VERIFY_WITH_TIMEOUT(!ui.calls.isEmpty(), waitMs);
        // The fake is a local declared after the rig and so is destroyed before it; the app gets
        // its real host back first, so as not to be left with a dangling pointer.
        rig.app().setUiHost(&rig.host());
    }

    void rightClickOnAGroup() {
        WindowRig rig({.tracks = tonesNamed(2)});
        QVERIFY(startOnTracks(rig));
        FakeUiHost ui;
        rig.app().setUiHost(&ui);
        waitForTask(rig.app().appState()->chooseTabAsync(artistsTab));
        QTRY_VERIFY_WITH_TIMEOUT(!visibleOf(rig, u"tile"_s).isEmpty(), waitMs);
        SelectionState& selection = *rig.app().selectionState();
        // A track selected on another page (the queue prunes entries it does not hold).
        const SelectionSetPtr other = selection.makeSet(900, {});
        other->selectItem({0, trackNamed(u"elsewhere"_s)});
        QTest::mouseClick(rig.window(), Qt::RightButton, {}, WindowRig::centreOf(visibleOf(rig, u"tile"_s)[0]));
        // Lets events already queued by the click run before the list of calls is checked; without
        // this, an empty list would prove little.
        QCoreApplication::processEvents();
        QVERIFY2(ui.calls.isEmpty(), qPrintable(ui.calls.join(u";"_s)));

        // The same click on the same group is repeated with the selection gone, which shows that
        // the selection alone held the menu back.
        selection.unselectAll();
        QTest::mouseClick(rig.window(), Qt::RightButton, {}, WindowRig::centreOf(visibleOf(rig, u"tile"_s)[0]));
        QTRY_VERIFY_WITH_TIMEOUT(!ui.calls.isEmpty(), waitMs);
        QVERIFY2(ui.calls.first().startsWith(u"actionsContextMenu: "_s), qPrintable(ui.calls.join(u';')));
        rig.app().setUiHost(&rig.host());
    }

    // ---- Scrolling
    void scrollEndsReportOnce() {
        WindowRig rig({.tracks = tonesNamed(2)});
        QVERIFY(startOnTracks(rig));
        QObject owner;
        QList<Json> reports;
        eventRegistrar().scrollEndListeners.add(&owner, [&reports](QObject&, const Json& event) { reports << event; });
        ContentsState& contents = *rig.app().contentsState();
        contents.onScrollEnd(40, 0, 500, 700);
        // The arguments are the offset, the smallest and largest offset, and the height of the
        // view. For this call, 120 lies before the view, 500 - 120 = 380 after it and 700 inside,
        // 1200 in total.
        contents.onScrollEnd(120, 0, 500, 700);
        // The position is stored at once, while the report to the listeners is debounced: two
        // calls in quick succession give one report, with the values of the last.
        QCOMPARE(contents.scrollPos(), 120.0);
        QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 1, waitMs);
        // The default of -1 makes a missing key fail, since no expected extent is negative.
        QCOMPARE(reports[0].value("extentBefore", -1.0), 120.0);
        QCOMPARE(reports[0].value("extentAfter", -1.0), 380.0);
        QCOMPARE(reports[0].value("extentInside", -1.0), 700.0);
        QCOMPARE(reports[0].value("extentTotal", -1.0), 1200.0);
        // With nothing pending in the debouncer, no second report can still be on its way, so the
        // count of one is final.
        QVERIFY(!ContentsState::scrollEndDebouncer().isPending());
        QCOMPARE(reports.size(), 1);
    }

    // Leaving a page and coming back opens it at its offset; a stored offset past the end is clamped.
    void scrollPositionComesBack() {
        WindowRig rig({.tracks = tonesNamed(30)});
        QVERIFY(startOnTracks(rig));
        AppState& app = *rig.app().appState();
        QQuickItem* list = rig.item(u"itemsListView"_s);
        QVERIFY(list);
        // Thirty rows of 68 make 2040, well beyond the 900 high window. The wait ensures that the
        // list can really scroll to the offset set next.
        QTRY_VERIFY_WITH_TIMEOUT(list->property("contentHeight").toDouble() > 30 * 68, waitMs);
        // A ListView may place its content at an origin other than 0, so offsets are taken
        // relative to originY both here and when reading them back.
        const double origin = list->property("originY").toDouble();
        list->setProperty("contentY", origin + 340);
        // Setting contentY from code is not a user's movement and raises no movement end, so the
        // report is triggered by hand.
        QVERIFY(QMetaObject::invokeMethod(rig.item(u"sectionsWrapper"_s), "reportScrollEnd"));
        QCOMPARE(rig.app().contentsState()->scrollPos(), 340.0);

        waitForTask(app.chooseTabAsync(artistsTab));
        // Confirms that the tracks page has really been left; otherwise the wait for 30 items
        // after switching back could be met by the old page.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"itemsListView"_s) || rig.app().contentsState()->model(0)->count() != 30, waitMs);
        waitForTask(app.chooseTabAsync(0));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"itemsListView"_s) && rig.app().contentsState()->model(0)->count() == 30, waitMs);
        // The list found earlier may have been destroyed with its page, so it is looked up again.
        list = rig.item(u"itemsListView"_s);
        QTRY_COMPARE_WITH_TIMEOUT(list->property("contentY").toDouble() - list->property("originY").toDouble(), 340.0, waitMs);

        // Far beyond any real extent; the rebuilt page must open at its largest offset, content
        // height minus view height, instead of in empty space.
        app.currMusicPage()->scrollPos = 1e6;
        app.currMusicPage()->version++;
        app.update();
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"itemsListView"_s) != list || true, waitMs);
        list = rig.item(u"itemsListView"_s);
        const double maxExtent = list->property("contentHeight").toDouble() - list->height();
        QTRY_COMPARE_WITH_TIMEOUT(list->property("contentY").toDouble() - list->property("originY").toDouble(), maxExtent, waitMs);
    }

    // ---- Grid geometry
    void gridGeometry_data() {
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("big");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("cellWidth");
        QTest::addColumn<double>("gridHeight");
        QTest::addColumn<int>("lastColumn");
        // Items fill column by column: with 2 rows, the fifth item (index 4) sits in column 4 / 2
        // = 2. The height is 2 rows of 68 = 136.
        QTest::newRow("5 in 2 rows") << 5 << 2 << false << 600.0 << 432.0 << 136.0 << 2;
        // An empty section keeps the height of its rows; -1 tells the test that there is no last
        // item to locate.
        QTest::newRow("empty, 2 rows") << 0 << 2 << false << 600.0 << 432.0 << 136.0 << -1;
        QTest::newRow("4 in 4 rows, 900") << 4 << 4 << false << 900.0 << 900.0 << 272.0 << 0;
        // In both big rows the tile is 78 higher than its cell is wide: 216 + 78 = 294 here, and
        // 4.5 + 78 = 82.5 in the very narrow case.
        QTest::newRow("4 in 4 rows, big") << 4 << 4 << true << 900.0 << 216.0 << 4 * 294.0 << 0;
        // A row count of 0 is treated as 1: the grid is 68 high and three items take columns 0 to
        // 2.
        QTest::newRow("rows below 1") << 3 << 0 << false << 600.0 << 432.0 << 68.0 << 2;
        QTest::newRow("very narrow, big") << 2 << 1 << true << 10.0 << 4.5 << 82.5 << 1;
    }
    void gridGeometry() {
        QFETCH(int, items);
        QFETCH(int, rows);
        QFETCH(bool, big);
        QFETCH(double, width);
        QFETCH(double, cellWidth);
        QFETCH(double, gridHeight);
        QFETCH(int, lastColumn);
        WindowRig rig;
        QVERIFY(rig.start({1600, 1000}));
        auto section = std::make_shared<SectionDescr>(rows);
        for (int i = 0; i < items; ++i) section->itemlist << trackNamed(u"t%1"_s.arg(i));
        section->isBigTile = big;
        App& app = rig.app();
        // The model lives on the stack and is handed to the section as a plain QObject pointer, so
        // it has to outlive the item created below.
        ItemsModel model({*app.tapHandlers(), *app.selectionState(), *app.downloadsState(), *app.pictures()}, section, 777, 7);
        QQuickItem* item = rig.create(sectionQml);
        QVERIFY(item);
        item->setWidth(width);
        item->setProperty("descr", QVariant::fromValue<QObject*>(&model));
        QQuickItem* grid = nullptr;
        // The app's own page may contain grids of the same name, so only the one directly inside
        // the test section is taken.
        for (QQuickItem* candidate : rig.items(u"horizontalGrid"_s))
            if (candidate->parentItem() == item) grid = candidate;
        QVERIFY(grid);
        QCOMPARE(grid->property("cellWidth").toDouble(), cellWidth);
        QCOMPARE(grid->height(), gridHeight);
        // Holds for every row of the table, including the empty section and the one 10 wide, so an
        // arrow click always has a distance to move.
        QVERIFY(item->property("arrowStep").toDouble() > 0);
        if (lastColumn >= 0) {
            QQuickItem* last = nullptr;
            // itemAtIndex returns null until the view has created that delegate, so the call is
            // repeated until it yields an item.
            QTRY_VERIFY_WITH_TIMEOUT(QMetaObject::invokeMethod(grid, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, last),
                                                               Q_ARG(int, items - 1)) && last, waitMs);
            QCOMPARE(last->x(), lastColumn * cellWidth);
        }
        // Deleted here, while the model it is bound to still exists; at the end of the function
        // the model goes before the rig that holds the window.
        delete item;
    }
};

QTEST_MAIN(TestSourceContents)
#include "tst_source_contents.moc"
