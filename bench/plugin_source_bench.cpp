// A plugin page of 1,000 tracks with pictures from the local server: how long the host takes from
// the script's page object to the page being ready, and the longest stall of the interface thread
// while the 1,000 pictures arrive afterwards: the longest single event, and the longest gap between
// two beats of a 1 ms timer (what a frame waiting to be drawn would see). Each run starts with an
// empty picture cache; a last run finds every picture in the cache.
//
//   build/bench/plugin_source_bench
#include "logic/IsolateMessager.h"
#include "logic/async.h"
#include "logic/playback/Playback.h"
#include "logic/plugins/JsLibs.h"
#include "logic/plugins/JsText.h"
#include "logic/plugins/PluginSource.h"
#include "logic/webFileCache.h"
#include "net_helpers.h"
#include "pelloq/AudioPlayer.h"
#include "pelloq/PelloqPlatform.h"
#include "platform/audio/NativeAudioPlugin.h"
#include "states/DownloadsState.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
// Times every event the interface thread handles: the longest is the longest stall.
class TimedApp : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    qint64 longestNs = 0;
    bool notify(QObject* receiver, QEvent* event) override {
        QElapsedTimer timer;
        timer.start();
        const bool handled = QCoreApplication::notify(receiver, event);
        if (QThread::currentThread() == thread()) longestNs = std::max(longestNs, timer.nsecsElapsed());
        return handled;
    }
};

// The longest wait of a ping that a thread of its own posts to the interface thread every
// millisecond: how long a frame request posted meanwhile would have waited. (A timer on the
// interface thread would not do: while events keep coming, Qt runs its timers only when idle.)
class Heartbeat {
public:
    Heartbeat() {
        _thread.start();
        _beat.setTimerType(Qt::PreciseTimer);
        _beat.setInterval(1);
        _beat.moveToThread(&_thread);
        QObject::connect(&_beat, &QTimer::timeout, &_beat, [this] {
            const qint64 sent = _clock.nsecsElapsed();
            QMetaObject::invokeMethod(&_receiver, [this, sent] { _longestNs = std::max(_longestNs, _clock.nsecsElapsed() - sent); },
                                      Qt::QueuedConnection);
        });
        _clock.start();
    }
    ~Heartbeat() {
        _thread.quit();
        _thread.wait();
    }
    void start() {
        _longestNs = 0;
        QMetaObject::invokeMethod(&_beat, qOverload<>(&QTimer::start), Qt::BlockingQueuedConnection);
    }
    qint64 stop() {
        QMetaObject::invokeMethod(&_beat, &QTimer::stop, Qt::BlockingQueuedConnection);
        QCoreApplication::processEvents();  // the pings still on their way
        return _longestNs;
    }

private:
    QThread _thread;
    QTimer _beat;
    QObject _receiver;
    QElapsedTimer _clock;
    qint64 _longestNs = 0;
};
} // namespace

int main(int argc, char** argv) {
    TimedApp app(argc, argv);
    qputenv("CORVANE_AUDIO_SINK", "fakesink");
    QTemporaryDir dir;
    // The server answers on a thread of its own, so that its work is not counted as a stall.
    QThread serverThread;
    serverThread.start();
    QObject home;
    home.moveToThread(&serverThread);
    TestHttpServer* served = nullptr;
    QMetaObject::invokeMethod(&home, [&] { served = new TestHttpServer; served->serveRoutes(); }, Qt::BlockingQueuedConnection);
    TestHttpServer& server = *served;
    NativeAudioPlugin nativeAudio;
    auto platform = std::make_shared<PelloqPlatform>(&nativeAudio);
    DownloadsState downloads;
    Playback playback([] {}, downloads, std::make_unique<AudioPlayer>(platform));
    EventRegistrar registrar;
    const int runs = 5;
    Heartbeat heartbeat;
    for (int run = 0; run <= runs; ++run) {
        const bool cached = run == runs;  // the last run reads the first run's pictures from the cache
        const int pictureRun = cached ? 0 : run;
        WebFileCache cache(dir.path() + u"/cache%1"_s.arg(pictureRun));
        auto proxy = DartJsProxy::self(u"bench"_s);
        waitForTask(proxy->initAsync(loadJsLibs()));
        auto source = PluginSource::create(u"bench"_s, proxy, u"Bench"_s, JsonStorage::empty(),
                                           PluginSourceEnv{playback, downloads, registrar, cache, nullptr}, PluginSourceHooks{});
        waitForTask(source->initAsync());
        waitForTask(proxy->runCodeInAsyncFunc(
            u"await velmora._PS('initPageStacksAsync', ['main']); await velmora._PS('currPageStackName_setAsync', 'main');"_s));
        Json items = Json::array();
        for (int i = 0; i < 1000; ++i)
            items.push_back(Json{{"id", "t" + std::to_string(i)}, {"title", "Track " + std::to_string(i)},
                                 {"artist", Json{{"id", "a"}, {"title", "Artist"}}},
                                 {"thumbnailUrl", server.url(u"/picture/r%1_%2.png"_s.arg(pictureRun).arg(i)).toStdString()}});
        const Json page{{"type", "music"}, {"title", "Big"},
                        {"sectionlist", Json::array({Json{{"listType", "tracklist"}, {"rowsCount", -1}, {"itemlist", items}}})}};

        // The host's part: converting the page the script answered.
        QElapsedTimer build;
        build.start();
        const auto built = std::dynamic_pointer_cast<MusicPageDescr>(source->pageDescrFromMap(page, u"bench.0"_s));
        const double buildMs = build.nsecsElapsed() / 1e6;

        // The pictures arrive in the background: the longest single event on the interface thread.
        app.longestNs = 0;
        heartbeat.start();
        QElapsedTimer all;
        all.start();
        auto withPictures = [&] {
            int n = 0;
            for (const auto& item : built->sectionlist[0]->itemlist) n += item->picture().has_value();
            return n;
        };
        // Counted again only after a redraw, so that the count itself stalls nothing.
        int redraws = -1;
        int arrived = 0;
        while (arrived < 1000 && all.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            if (source->redrawCount() != redraws) {
                redraws = source->redrawCount();
                arrived = withPictures();
            }
        }
        const qint64 longestGapNs = heartbeat.stop();
        const qint64 longestEventNs = app.longestNs;
        std::printf("run %d%s: page ready in %.2f ms; %d pictures in %lld ms, %d redraws, longest UI event %.2f ms, "
                    "longest UI gap %.2f ms\n",
                    run, cached ? " (cached)" : "", buildMs, withPictures(), qint64(all.elapsed()), source->redrawCount(),
                    longestEventNs / 1e6, longestGapNs / 1e6);
        source.reset();
        proxy->shutdown();
    }
    QMetaObject::invokeMethod(&home, [&] { delete served; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return 0;
}
