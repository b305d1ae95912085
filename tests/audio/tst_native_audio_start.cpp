// The audio plugin going while GStreamer still starts (a missing plugin registry is rebuilt from
// every plugin, which takes long): its end does not wait for the start. A process of its own, so
// GStreamer has not started before.
#include "logic/Exception.h"
#include "logic/async.h"
#include "platform/audio/AudioChannel.h"
#include "platform/audio/NativeAudioPlugin.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

class TestNativeAudioStart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The registry is a FIFO: GStreamer's start waits at its open until a writer comes. A helper
    // lets it go once the plugin is gone, or after 20 s if the plugin's end waits for the start.
    void aPluginGoneWhileStartingDoesNotWaitForIt() {
        QTemporaryDir dir;
        const QByteArray registry = QFile::encodeName(dir.filePath(u"registry.bin"_s));
        QCOMPARE(::mkfifo(registry.constData(), 0600), 0);
        qputenv("GST_REGISTRY", registry);

        std::mutex mutex;
        std::condition_variable changed;
        bool isPluginGone = false;
        std::atomic<bool> isLetGoFirst{false};
        std::atomic<bool> isStarted{false};
        std::thread helper([&] {
            {
                std::unique_lock lock(mutex);
                if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return isPluginGone; })) isLetGoFirst = true;
            }
            // An empty registry, at each of GStreamer's opens until it has started: it rebuilds
            // the registry and goes on. Without a reader at the other end an open fails at once.
            while (!isStarted) {
                const int fd = ::open(registry.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });

        // However the test ends, the helper stops and is joined.
        const auto stopHelper = [&] {
            isStarted = true;
            if (helper.joinable()) helper.join();
        };
        struct AtEnd {
            std::function<void()> run;
            ~AtEnd() { run(); }
        } atEnd{stopHelper};

        auto plugin = std::make_unique<NativeAudioPlugin>();
        const Json player{{AudioChannel::playerIdKey, "p"}, {"bandIndex", 0}};
        auto waiting = plugin->invokeMethod(AudioChannel::Method::eqGetBand, player);
        plugin.reset();
        const bool isAbandoned = NativeAudioPlugin::isStartAbandoned();
        {
            const std::lock_guard lock(mutex);
            isPluginGone = true;
        }
        changed.notify_all();
        // The start ends on its own; nothing of the plugin is left for it to reach.
        QTRY_VERIFY_WITH_TIMEOUT(!NativeAudioPlugin::isStartAbandoned(), 60'000);
        stopHelper();
        QVERIFY(!isLetGoFirst);
        QVERIFY(isAbandoned);
        QVERIFY_THROWS_EXCEPTION(AppException, waitForTask(std::move(waiting)));
    }
};

QTEST_GUILESS_MAIN(TestNativeAudioStart)
#include "tst_native_audio_start.moc"
