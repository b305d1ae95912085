/*
 * Builds a playback controller that tests can drive without a real music source. Rig creates the
 * Playback around the given platform and registers itself as the source lookup, so the
 * controller's lookups end at the one FakeSource. That source passes tracks back to the controller
 * as files, records event names and can hold back its answer before a pause.
 */
#pragma once

#include "logic/Exception.h"
#include "logic/Source.h"
#include "StubSource.h"
#include "logic/playback/Playback.h"
#include "states/DownloadsState.h"
#include "testutil.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QFileInfo>
#include <QTimer>

using namespace std::chrono_literals;

namespace playback_test {
// The timer lives in the coroutine's frame, so it lasts as long as the wait; an event loop must be
// running.
inline QCoro::Task<> delay(std::chrono::milliseconds ms) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await qCoro(&timer, &QTimer::timeout);
}

// A music source that hands its tracks' files to the controller and records the events it gets.
class FakeSource final : public StubSource {
public:
    explicit FakeSource(Playback& playback) : _playback(playback) {}
    QStringList events;
    std::function<QCoro::Task<>(MusicItemPtr)> onSetSource; // default: setFileSourceAsync
    bool holdBeforePause = false; // the answers to "before pause" wait while it holds
    int beforePauseAnswers = 0;
    bool overrideSeek = false;

    QCoro::Task<> triggerEventAsync(QString name, SourceEventArgs) override {
        // Recorded before the wait, so a test sees the event while the answer is still held.
        // beforePauseAnswers rises only after holdBeforePause is cleared, which is noticed within
        // about 5 ms.
        events.append(name);
        if (name != SourceEvent::BeforePauseAsync) co_return;
        while (holdBeforePause) {
            auto waiting = delay(5ms);
            co_await std::move(waiting);
        }
        ++beforePauseAnswers;
    }
    QCoro::Task<bool> seekAsync(qint64) override { co_return overrideSeek; }
    QCoro::Task<> setPlaybackSourceAsync(MusicItemPtr track) override {
        // A test's own coroutine replaces the file hand-over entirely, for example to delay or
        // fail it.
        auto preparing = onSetSource ? onSetSource(track) : _playback.setFileSourceAsync(track);
        co_await std::move(preparing);
    }

private:
    Playback& _playback;
};

inline MusicItemPtr makeTrack(const QString& path, std::chrono::microseconds duration = 0us) {
    return fileTrack(path, Tags{.title = QFileInfo(path).baseName()}, duration);
}

// A playback controller with a fake source, on the native player behind `platform`.
struct Rig : SourceLookup {
    DownloadsState downloads;
    std::unique_ptr<Playback> playback;
    // Declared after playback so that it is destroyed first, as it holds a reference to the
    // controller.
    std::unique_ptr<FakeSource> source;
    qint64 clockMs = 0;
    explicit Rig(std::shared_ptr<PelloqPlatform> platform, bool realClock = false) {
        // Time stands still at clockMs until a test moves it, unless realClock is set. The lambda
        // captures this, so a Rig must stay where it was built.
        ProgressCounter::Clock clock = [this] { return clockMs; };
        if (realClock) clock = steadyClockMs;
        playback = std::make_unique<Playback>([] {}, downloads, std::make_unique<AudioPlayer>(std::move(platform)), clock);
        source = std::make_unique<FakeSource>(*playback);
        playback->setSourceLookup(this);
    }
    Source& getSourceByMi(const MusicItem& t) override {
        if (t.sourceId != source->id()) throw AppException(QStringLiteral("No source ") + t.sourceId);
        return *source;
    }
    void load(int n, std::chrono::microseconds duration = 3s) {
        MusicItemList list;
        // load(2) queues /m/0.mp3 and /m/1.mp3, titled "0" and "1".
        for (int i = 0; i < n; ++i) list.append(makeTrack(QStringLiteral("/m/%1.mp3").arg(i), duration));
        playback->load(list);
    }
    PlayState state() const { return playback->player().playState(); }
};
} // namespace playback_test
using namespace playback_test;
