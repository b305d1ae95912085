/*
 * Plays tracks whose bytes a plugin script feeds from a local HTTP server, and checks that each
 * one ends where its own audio does. A data function calls addFeedingRows to cross the ways of
 * feeding with the moments at which Next is pressed, and playsEachTrackWhole runs one such row: it
 * loads the plugin, queues three tones, plays to the end of the queue and compares the recorded
 * end positions with the tone lengths. The rig holds the server, player and plugins that these
 * steps share. A source has to be loaded before scripts are run or tracks are looked up, since
 * both go through its pointers.
 */
#include "byte_feeding_helpers.h"

#include "audio/decode_helpers.h"
#include "logic/async.h"
#include "testutil.h"

#include <QUrlQuery>
#include <QtTest>

#include <tuple>

using namespace Qt::StringLiterals;

namespace {
// An upper bound and not a delay: the waits that use it return as soon as their condition holds.
constexpr int playLimitMs = 20000;
// How late the slow server answers a track's bytes.
constexpr int slowServerMs = 600;

// `props` is a copy, so the caller's object stays as it was. Where both have a key, the value from
// `more` wins.
Json with(Json props, const Json& more) {
    props.update(more);
    return props;
}
} // namespace

FeedingRig::FeedingRig() {
    server.setHandler([this](const TestRequest& request) {
        TestResponse response = server.routeResponse(request);
        // The request target has no host, so a made-up one completes the URL for parsing. Without
        // a delay parameter the value is an empty string, which toInt() turns into 0.
        const QUrlQuery query(QUrl(u"http://host"_s + QString::fromUtf8(request.target)));
        response.delayMs = query.queryItemValue(u"delay"_s).toInt();
        if (query.hasQueryItem(u"tagged"_s)) response.body = taggedToneMp3();
        return response;
    });
    rig = std::make_unique<PluginSourceRig>([this] { playStates << playback->player().playState(); });
    playback = &rig->playback;
    playback->setSourceLookup(this);
    // An hour is far beyond every wait here, so this limit cannot run out during a test.
    rig->nativeAudio.setStreamDryLimit(std::chrono::milliseconds(3'600'000));
}

// Playback holds a pointer to this object as its lookup, so it is cleared while the rig that owns
// playback still exists.
FeedingRig::~FeedingRig() { playback->setSourceLookup(nullptr); }

void FeedingRig::cleanup() {
    dropPlugins(*playback, {&source, &other}, {&proxy, &otherProxy});
    // Cleared last, so that states recorded while the plugins are dropped do not show up in the
    // next test.
    playStates.clear();
}

void FeedingRig::loadSource(const QString& beforeInit) {
    source = loadE2ePlugin(*rig, server, u"e2e"_s, proxy, beforeInit);
    // A failed QVERIFY returns from this function alone, so a caller has to look at
    // currentTestFailed() before it uses the source.
    QVERIFY(source);
}

void FeedingRig::loadOther() {
    other = loadE2ePlugin(*rig, server, u"other"_s, otherProxy);
    QVERIFY(other);
}

MusicItemPtr FeedingRig::track(const QString& id, Json props, const QString& query) {
    return e2eStreamTrack(server, id, std::move(props), 0, u"e2e"_s, query);
}

// The line break ends the leading script comment; without it the code would become part of that
// comment.
Json FeedingRig::run(const QString& code) { return waitForTask(proxy->runCodeInAsyncFunc(u"// js\n"_s + code)); }

void FeedingRig::waitUntilGated() {
    QTRY_VERIFY_WITH_TIMEOUT(run(u"return typeof plugin.open === 'function'"_s) == Json(true), playLimitMs);
}

// Tracks of any other id, and all tracks while no second plugin is loaded, go to the first source,
// which must therefore exist.
Source& FeedingRig::getSourceByMi(const MusicItem& track) { return other && track.sourceId == u"other"_s ? *other : *source; }

// Each way is crossed with five moments, which gives 30 rows for feeders, 25 for leftBehind and 20
// for pumps.
void addFeedingRows(FeedingWays ways) {
    QTest::addColumn<Json>("props");          // how each track is fed
    QTest::addColumn<bool>("feederAtInit");   // one feeder started by the plugin's initAsync
    QTest::addColumn<int>("nextAtMs");        // position of the first track; -1: never
    QTest::addColumn<int>("delayMs");         // of the server's answers
    const Json fed{{"how", "fedByOne"}};
    QList<std::tuple<QString, Json, bool>> rows;
    if (ways == FeedingWays::feeders)
        rows = {
            {u"one feeder started by the first request"_s, fed, false},
            {u"one feeder started by the first request, the track cleared after the fetch"_s, with(fed, {{"clearAfterFetch", true}}), false},
            {u"one feeder started by initAsync"_s, fed, true},
            {u"one feeder started by initAsync, the track cleared after the fetch"_s, with(fed, {{"clearAfterFetch", true}}), true},
            {u"a request that primes its stream, the feeder it started the rest"_s, with(fed, {{"prime", 8192}}), false},
            {u"a request that primes its stream, the feeder of initAsync the rest"_s, with(fed, {{"prime", 8192}}), true},
        };
    if (ways == FeedingWays::leftBehind)
        rows = {
            {u"a request that leaves a report timer"_s, with(fed, {{"leaves", "timer"}}), false},
            {u"a request that leaves a fetch it does not wait for"_s, with(fed, {{"leaves", "fetch"}}), false},
            {u"a request that leaves an interval"_s, with(fed, {{"leaves", "interval"}}), false},
            {u"a feeder in the position listener"_s, Json{{"how", "listened"}}, false},
            {u"a guarded loop per request"_s, Json{{"how", "guarded"}}, false},
        };
    if (ways == FeedingWays::pumps)
        rows = {
            {u"one pump woken by a promise, queued after the set"_s, Json{{"how", "pumped"}}, false},
            {u"one pump woken by a promise, queued before the set"_s, Json{{"how", "pumped"}, {"queueFirst", true}}, false},
            {u"one pump looking at its queue, queued after the set"_s, Json{{"how", "pumped"}, {"poll", true}}, false},
            {u"one pump looking at its queue, queued before the set"_s, Json{{"how", "pumped"}, {"poll", true}, {"queueFirst", true}}, false},
        };
    // 2 KB every 100 ms feeds two and a half times as fast as the tone plays: the first track is
    // flushed before 1500 ms.
    const QList<std::pair<int, int>> moments{{-1, 0}, {0, 0}, {300, 0}, {1500, 0}, {300, slowServerMs}};
    for (const auto& [name, props, atInit] : rows)
        for (const auto& [at, delay] : moments) {
            const QString when = at < 0 ? u"no Next"_s : u"Next at %1 ms"_s.arg(at);
            // The server's speed has to be in the name, since two moments share Next at 300 ms and
            // differ in nothing else.
            QTest::newRow(qPrintable(u"%1, %2, %3 server"_s.arg(name, when, delay > 0 ? u"slow"_s : u"fast"_s)))
                << with(props, {{"chunk", 2048}, {"every", 100}}) << atInit << at << delay;
        }
}

void playsEachTrackWhole(FeedingRig& f) {
    QFETCH(Json, props);
    QFETCH(bool, feederAtInit);
    QFETCH(int, nextAtMs);
    QFETCH(int, delayMs);
    // The script runs before the plugin's init, so initAsync can find the global. Its chunk and
    // interval repeat those added to each row and must be changed together with them.
    f.loadSource(feederAtInit ? u"globalThis.feederAtInit = {chunk: 2048, every: 100};"_s : QString());
    if (QTest::currentTestFailed()) return;
    const QList<int> times{2, 1, 1};
    MusicItemList tracks;
    QList<std::chrono::microseconds> lengths;
    Json ids = Json::array();
    for (int i = 0; i < times.size(); ++i) {
        Json own = props;
        own["times"] = times[i];
        tracks << f.track(u"t%1"_s.arg(i), own, delayMs > 0 ? u"?delay=%1"_s.arg(delayMs) : QString());
        ids.push_back(u"t%1"_s.arg(i).toStdString());
        const auto length = toneLength(times[i]);
        QVERIFY(length);
        lengths << *length;
    }
    Playback& playback = *f.playback;
    playback.load(tracks);
    // Made before playback starts, so that the end of the first track is recorded as well.
    const EndsRecorder ends(playback);
    waitForTask(playback.playByIdx_n(0));
    // With 0 the wait is over at once, as a position of 0 already meets it; -1 skips Next and all
    // three tracks play out.
    if (nextAtMs >= 0) {
        QTRY_VERIFY_WITH_TIMEOUT(playback.progressCounter().currMillisecs() >= nextAtMs, playLimitMs);
        waitForTask(playback.playNext());
        // Next cuts the first track short, so its full length is not expected and two lengths
        // remain.
        lengths.removeFirst();
    }
    QTRY_COMPARE_WITH_TIMEOUT(playback.player().playState(), PlayState::endOfQueue, playLimitMs);
    // The skipped track counts here too: the plugin must have been asked for all three, once each
    // and in queue order.
    QCOMPARE(f.run(u"return plugin.played"_s), ids);
    QVERIFY(!f.playStates.contains(PlayState::notReady));
    QVERIFY2(ends.positions.size() >= lengths.size(), qPrintable(QString::number(ends.positions.size())));
    // Matched from the back, because the skipped track may have recorded an end of its own: three
    // positions against two lengths drop the first one.
    const auto played = ends.positions.mid(ends.positions.size() - lengths.size());
    for (int i = 0; i < lengths.size(); ++i)
        QVERIFY2(endsNear(played[i], lengths[i]),
                 qPrintable(u"track %1 of %2: %3 of %4"_s.arg(i + 1).arg(lengths.size()).arg(durationText(played[i]), durationText(lengths[i]))));
}

bool endsNear(std::chrono::microseconds ended, std::chrono::microseconds length) {
    // The tolerance applies both ways: for a length of 1000 ms, ends from 970 to 1030 ms pass.
    return std::chrono::abs(ended - length) <= std::chrono::milliseconds(30);
}
