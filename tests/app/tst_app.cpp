// The composition root built as main builds it: settings over a private data folder, the real
// native player into the fake sink, the folder sources over folders of one-second tones.
#include "fakes/FakeUiHost.h"
#include "fs/fs_source_helpers.h"
#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/audioNotificationHandler.h"
#include "logic/fs/FsSource.h"
#include "logic/fs/cache.h"
#include "logic/plugins/PluginManager.h"
#include "logic/plugins/PluginSource.h"
#include "logic/webFileCache.h"
#include "states/PlaybackState.h"
#include "testutil.h"
#include "states/AppState.h"
#include "states/FocusManagerState.h"
#include "logic/tapHandlers.h"
#include "view/App.h"

#include <QtTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {
constexpr int playLimitMs = 8'000;
const QByteArray pluginWorker = "plugin worker";

// Runs the event loop until `reached` holds, checked after every pass of the loop (a step of the
// start-up chain may last less than the 50 ms between the checks of QTRY_VERIFY); false after the limit.
bool runUntil(const std::function<bool()>& reached) {
    if (reached()) return true;
    QEventLoop loop;
    QTimer check; // a zero timer times out once per pass
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (reached()) loop.quit();
    });
    check.start(0);
    QTimer::singleShot(playLimitMs, &loop, [&] { loop.exit(1); });
    return loop.exec() == 0;
}

// The threads of this process that go by that name.
int threadsNamed(const QByteArray& name) {
    int count = 0;
    for (const QString& task : QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(u"/proc/self/task/"_s + task + u"/comm"_s);
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) ++count;
    }
    return count;
}

QStringList fileNamesOf(const MusicItemList& tracks) {
    QStringList names;
    for (const auto& track : tracks) names << QFileInfo(track->filepath.value_or(QString())).fileName();
    names.sort();
    return names;
}
} // namespace

class TestApp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }

    // The tag cache holds lengths that are wrong for the files; only playing them tells the real
    // ones. The root is playback's source lookup and links the library's cache, so a track of the
    // folder source plays, the queue runs to its end, and the learnt lengths reach the cache file.
    void playsAFolderTrackToTheEndOfTheQueue() {
        TempXdg xdg;
        const QString music = folderOfTones(xdg.root.path() + u"/Music"_s, {u"one.mp3"_s, u"two.mp3"_s});
        QVERIFY(writeSettings(xdg, music));
        RecordList stale;
        for (const QString& title : {u"one"_s, u"two"_s})
            stale.append({music + u'/' + title + u".mp3"_s, CachedRecord{.tags = Tags{.title = title}, .duration = 7, .extension = u".mp3"_s}});
        QVERIFY(CacheConfig(xdg.appDir() + u"/cached_file_info.json"_s).writeFolderRecords(stale, music));

        Config config;
        waitForTask(config.init());
        AppServices services;
        const auto handler = std::make_shared<MyAudioHandler>(services.webFileCache, services.audioSession);
        App app(config, handler, services);

        FsSource& library = app.fsSource();
        // The start-up chain loads the current source itself; a second load would only be refused.
        QTRY_VERIFY_WITH_TIMEOUT(app.appState()->isInitDone(), playLimitMs);
        QCOMPARE(titlesOf(library.musicItems), (QStringList{u"one"_s, u"two"_s}));
        QCOMPARE(library.musicItems[0]->duration, 7s); // as cached

        Playback& playback = app.playbackState()->playback();
        playback.load(library.musicItems);
        waitForTask(playback.playByIdx_n(0));
        QCOMPARE(playback.player().playState(), PlayState::playing);
        QTRY_COMPARE_WITH_TIMEOUT(playback.queue().currentIdx, 1, playLimitMs);
        QTRY_COMPARE_WITH_TIMEOUT(playback.player().playState(), PlayState::endOfQueue, playLimitMs);
        QVERIFY(handler->mediaItem());
        QCOMPARE(handler->mediaItem()->id, library.musicItems[1]->id); // the media notification followed

        const auto recordedSeconds = [&](const QString& name) { // written off this thread
            const std::optional<FolderRecords> records = CacheConfig(config.cachedInfoFilepath()).readFolderRecords(music);
            return records ? records->value(name).duration : -1;
        };
        QTRY_COMPARE_WITH_TIMEOUT(recordedSeconds(u"one.mp3"_s), 1, playLimitMs);
        QTRY_COMPARE_WITH_TIMEOUT(recordedSeconds(u"two.mp3"_s), 1, playLimitMs);

        auto foreign = MusicItem::fromFile(music + u"/one.mp3"_s, Tags{});
        foreign->sourceId = u"radio"_s;
        QVERIFY_THROWS_EXCEPTION(AppException, app.appState()->getSourceByMi(*foreign));
    }

    // At the last track under norepeat, every way of skipping leaves the media controls on the
    // track the window shows: the ones that cannot move change nothing, the ones that end the
    // track end the queue on it.
    void skipsAtTheLastTrackKeepTheControlsOnIt_data() {
        QTest::addColumn<QString>("skip");
        QTest::addColumn<int>("state");
        // Paused first, and a track of a minute, where the track should not end by itself: a
        // one-second one could have played out before the skip on a busy machine.
        for (const char* skip : {"window next", "media next"}) QTest::newRow(skip) << skip << int(PlayState::pause);
        for (const char* skip : {"window seek to the end", "media seek past the end", "played to its end"})
            QTest::newRow(skip) << skip << int(PlayState::endOfQueue);
    }
    void skipsAtTheLastTrackKeepTheControlsOnIt() {
        QFETCH(QString, skip);
        QFETCH(int, state);
        TempXdg xdg;
        const QString tone = skip == u"played to its end"_s ? u"audio/tone.mp3"_s : u"audio/tone_minute.mp3"_s;
        const QString music = folderOfTones(xdg.root.path() + u"/Music"_s, {u"a.mp3"_s, u"b.mp3"_s, u"c.mp3"_s}, tone);
        QVERIFY(writeSettings(xdg, music));
        Config config;
        waitForTask(config.init());
        AppServices services;
        const auto handler = std::make_shared<MyAudioHandler>(services.webFileCache, services.audioSession);
        App app(config, handler, services);
        QTRY_VERIFY_WITH_TIMEOUT(app.appState()->isInitDone(), playLimitMs);
        PlaybackState& window = *app.playbackState();
        Playback& playback = window.playback();
        playback.load(app.fsSource().musicItems);
        QCOMPARE(playback.queue().items.size(), 3);
        waitForTask(playback.playByIdx_n(2));
        QCOMPARE(playback.player().playState(), PlayState::playing);
        const QString last = playback.queue().items[2]->id;
        QCOMPARE(handler->mediaItem()->id, last);
        QVERIFY(!window.canNext());
        if (skip != u"played to its end"_s) waitForTask(playback.pause());

        if (skip == u"window next"_s) window.playNext();
        else if (skip == u"media next"_s) waitForTask(handler->skipToNext());
        else if (skip == u"window seek to the end"_s) window.seek(1.0);
        else if (skip == u"media seek past the end"_s) waitForTask(handler->seek(1h));
        QTRY_COMPARE_WITH_TIMEOUT(int(playback.player().playState()), state, playLimitMs);
        QTRY_VERIFY(!playback.isProcessing());
        QTest::qWait(100); // a move that would still follow has shown itself by now

        QCOMPARE(playback.queue().currentIdx, 2);
        QCOMPARE(window.currentIndex(), 2);
        QCOMPARE(window.title(), playback.queue().items[2]->title());
        QVERIFY(handler->mediaItem());
        QCOMPARE(handler->mediaItem()->id, last);
        QCOMPARE(handler->mediaItem()->title, window.title());
        const AudioProcessingState shown = handler->playbackState().processingState;
        // An ended queue shows its track stopped, as the window does.
        QCOMPARE(shown, state == int(PlayState::pause) ? AudioProcessingState::ready : AudioProcessingState::completed);
    }

    // The tap handlers reach the keys, the library's page buttons and the window's host; the
    // focus manager's closing of an action list reaches the host too.
    void linksTheTapHandlers() {
        TempXdg xdg;
        const QString music = folderOfTones(xdg.root.path() + u"/Music"_s, {u"one.mp3"_s});
        QVERIFY(writeSettings(xdg, music));
        Config config;
        waitForTask(config.init());
        AppServices services;
        App app(config, nullptr, services);
        QTRY_VERIFY_WITH_TIMEOUT(app.appState()->isInitDone(), playLimitMs);
        QCOMPARE(app.focusManagerState()->itemTaps(), app.tapHandlers());

        FakeUiHost ui;
        app.setUiHost(&ui);
        waitForTask(app.appState()->chooseTabAsync(1));
        const MusicPageDescrPtr playlists = app.appState()->currMusicPage();
        QVERIFY(playlists && playlists->actionBtnDescr);
        playlists->actionBtnDescr->callback();
        QTRY_COMPARE(ui.openDialogs().size(), 1);
        QCOMPARE(ui.calls, QStringList{u"text: New playlist|Name"_s});
        ui.answer(u"Road"_s);
        QTRY_VERIFY(QFileInfo::exists(music + u"/Road.m3u"_s));

        waitForTask(app.tapHandlers()->showActionsDialog({}, {}));
        app.focusManagerState()->unfocusActions();
        QCOMPARE(ui.calls.mid(1), (QStringList{u"actionsBottomSheet"_s, u"closeTopRoute"_s}));
    }

    // A window closed while the start-up chain runs: the root goes away mid-way (after a time, or
    // once the chain has reached a step), and what it set off runs to its end without touching
    // what it freed. Once the workers report they have ended, the sources the chain made are
    // freed (no load still holds one), no worker thread is left, and the files the chain writes
    // hold all or nothing: the tag cache the whole folder or none of it, the settings as written.
    void closesDuringStartUp_data() {
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<QString>("step");
        for (const int ms : {0, 1, 5, 20, 60}) QTest::addRow("after %d ms", ms) << ms << QString();
        QTest::newRow("while the library is read") << 0 << u"scan"_s;
        QTest::newRow("while the plugin starts") << 0 << u"plugin"_s;
        QTest::newRow("once the chain is done") << 0 << u"done"_s;
    }
    void closesDuringStartUp() {
        QFETCH(int, afterMs);
        QFETCH(QString, step);
        TempXdg xdg;
        QStringList names;
        for (int i = 0; i < 40; ++i) names << u"t%1.mp3"_s.arg(i);
        const QString music = folderOfTones(xdg.root.path() + u"/Music"_s, names);
        QVERIFY(writeSettings(xdg, music));
        installPlugin(xdg.appDir(), u"radio"_s, u"js:source"_s, readAll(fixturePath(u"plugins/app_source_plugin.js"_s)));
        Config config;
        waitForTask(config.init());
        std::vector<std::weak_ptr<Source>> made;
        {
            AppServices services;
            App app(config, nullptr, services);
            AppState& state = *app.appState();
            if (step == u"scan"_s) QVERIFY(runUntil([&] { return app.fsSource().scan().isLoadingMusicItems(); }));
            if (step == u"plugin"_s) QVERIFY(runUntil([] { return threadsNamed(pluginWorker) > 0; }));
            if (step == u"done"_s) QVERIFY(runUntil([&] { return state.isInitDone() && state.sources().contains(u"radio"_s); }));
            if (step.isEmpty()) QTest::qWait(afterMs);
            for (const SourcePtr& source : state.sources()) made.push_back(source);
        }
        // A source's scan ends with it, and with the scan its cache writer's thread.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(made.begin(), made.end(), [](const auto& source) { return source.expired(); }),
                                 playLimitMs);
        QVERIFY(QThreadPool::globalInstance()->waitForDone(playLimitMs));
        QTRY_COMPARE_WITH_TIMEOUT(threadsNamed(pluginWorker), 0, playLimitMs);

        if (QFile::exists(config.cachedInfoFilepath())) {
            const Json cache = Json::parse(readAll(config.cachedInfoFilepath()).toStdString(), nullptr, false);
            QVERIFY(cache.is_object());
            if (cache.contains(music.toStdString())) QCOMPARE(cache[music.toStdString()].size(), size_t(names.size()));
        }
        const Json settings = Json::parse(readAll(xdg.appDir() + u"/config.json"_s).toStdString(), nullptr, false);
        QVERIFY(settings.is_object());
        QCOMPARE(settings.value("musicSourceDir", std::string()), music.toStdString());
        // No temporary file of a write cut short ("<file>.XXXXXX") is left beside them.
        const QStringList temporary = QDir(xdg.appDir()).entryList({u"*.json.*"_s}, QDir::Files | QDir::Hidden);
        QVERIFY2(temporary.isEmpty(), qPrintable(temporary.join(u", "_s)));
    }

    // A source plugin installed before the start: the chain loads it with what the root gives a
    // plugin source, and it shows its page and hears the screens' events once it is current.
    void loadsASourcePluginAtStartUp() {
        TempXdg xdg;
        QVERIFY(writeSettings(xdg, folderOfTones(xdg.root.path() + u"/Music"_s, {u"m.mp3"_s})));
        installPlugin(xdg.appDir(), u"radio"_s, u"js:source"_s, readAll(fixturePath(u"plugins/app_source_plugin.js"_s)));
        Config config;
        waitForTask(config.init());
        AppServices services;
        App app(config, nullptr, services);
        AppState& state = *app.appState();
        QTRY_VERIFY_WITH_TIMEOUT(state.isInitDone(), playLimitMs);
        QVERIFY(std::dynamic_pointer_cast<PluginSource>(state.sources().value(u"radio"_s)));
        QCOMPARE(state.autoplaySources().current(), u"radio"_s);

        QVERIFY(waitForTask(state.changeSource(u"radio"_s)));
        QCOMPARE(state.headlineTitle(), u"Radio"_s);
        eventRegistrar().scrollEndListeners.fire(Json{{"extentTotal", 7}});
        const Json heard = waitForTask(app.pluginManager()->workerOf(u"radio"_s)->runCodeInAsyncFunc(u"// js\nreturn plugin.scrolls;"_s));
        QCOMPARE(heard, Json::array({7}));
    }

    // The picture cache is cleared of expired entries once the start-up chain is done, not before.
    void clearsExpiredWebFilesAfterStartUp() {
        TempXdg xdg;
        QVERIFY(writeSettings(xdg, folderOfTones(xdg.root.path() + u"/Music"_s, {u"m.mp3"_s})));
        Config config;
        waitForTask(config.init());
        WebFileCache cache;
        const auto expired = cache.putFile(u"https://a/old.png"_s, "old", {}, 0s, u"png"_s);
        const auto valid = cache.putFile(u"https://a/new.png"_s, "new", {}, 3600s, u"png"_s);
        QVERIFY(expired && valid);
        AppServices services;
        App app(config, nullptr, services);
        QVERIFY(QFile::exists(expired->path));
        QTRY_VERIFY_WITH_TIMEOUT(app.appState()->isInitDone(), playLimitMs);
        QVERIFY(!QFile::exists(expired->path));
        QVERIFY(QFile::exists(valid->path));
    }

    // The first command-line argument, relative to the test's root folder ("" for none).
    void commandLineSource_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("hasTempSource");
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("none") << QString() << false << QStringList() << QStringList();
        QTest::newRow("the music folder") << u"Music"_s << false << QStringList() << QStringList();
        QTest::newRow("another folder") << u"Other"_s << true
                                        << QStringList{FsSource::keyAll, FsSource::keyPlaylists, FsSource::keyArtists,
                                                       FsSource::keyAlbums}
                                        << QStringList{u"a.mp3"_s, u"b.mp3"_s};
        QTest::newRow("a file") << u"Other/b.mp3"_s << true << QStringList{FsSource::keyAll} << QStringList{u"b.mp3"_s};
    }
    void commandLineSource() {
        QFETCH(QString, argument);
        QFETCH(bool, hasTempSource);
        QFETCH(QStringList, tabs);
        QFETCH(QStringList, files);
        TempXdg xdg;
        const QString music = folderOfTones(xdg.root.path() + u"/Music"_s, {u"m.mp3"_s});
        folderOfTones(xdg.root.path() + u"/Other"_s, {u"a.mp3"_s, u"b.mp3"_s});
        QVERIFY(writeSettings(xdg, music));
        Config config;
        if (!argument.isEmpty()) config.cliArgs = {xdg.root.path() + u'/' + argument};
        waitForTask(config.init());
        AppServices services;
        App app(config, nullptr, services);

        QCOMPARE(app.fsSource().id(), u"FsSource"_s);
        QCOMPARE(app.tempFsSource() != nullptr, hasTempSource);
        if (!hasTempSource) return;
        FsSource& temp = *app.tempFsSource();
        QCOMPARE(temp.id(), u"TempFsSource"_s);
        QCOMPARE(temp.tabs(), tabs);
        QTRY_VERIFY_WITH_TIMEOUT(app.appState()->isInitDone(), playLimitMs);
        QCOMPARE(fileNamesOf(temp.musicItems), files);
        // Its tracks carry the main source's id: they play through the main source.
        QCOMPARE(&app.appState()->getSourceByMi(*temp.musicItems.first()), static_cast<Source*>(&app.fsSource()));
    }
};

QTEST_GUILESS_MAIN(TestApp)
#include "tst_app.moc"
