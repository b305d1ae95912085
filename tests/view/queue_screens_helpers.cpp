/*
 * Sets up the queue and lyrics screens from one list of nine songs. options() has to be given to
 * the window before it starts, as it names the music files and installs the lyrics plugin; show()
 * then builds the queue from the same names, makes the third track current and waits until the
 * panel has its content. A wide window shows the queue in its own right panel, while the narrow
 * sheet and the lyrics are created over the window at the place panelRect() gives.
 */
#include "view/queue_screens_helpers.h"

#include "logic/playback/Playback.h"
#include "states/AppState.h"
#include "states/PlaybackState.h"
#include "view/LyricsPanel.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace queuescreens {
namespace {
const QList<std::pair<QString, QString>> songs{
    {u"Morning Light"_s, u"The Lanterns"_s}, {u"Harbour Lines"_s, u"Mira Vale"_s}, {u"Static Bloom"_s, u"Northway"_s},
    {u"Slow Orbit"_s, u"Kestrel Park"_s},     {u"Paper Rivers"_s, u"Mira Vale"_s},  {u"Quiet Engines"_s, u"Low Tide Club"_s},
    {u"Glasshouse"_s, u"The Lanterns"_s},     {u"After the Rain"_s, u"Juno Hart"_s}, {u"Northern Wires"_s, u"Northway"_s},
};

const QByteArray lyricsScript = R"js(
globalThis.plugin = {
  initAsync: async () => {},
  getLyricsAsync: async (track) => ({
    text: "[ar:The Lanterns]\n[00:01.00]Morning light on the harbour\n[00:04.50]Paper boats and the evening tide\n" +
          "[00:08.00]\n[00:11.20]We were counting every window\n[00:14.80]Every lamp along the riverside\n" +
          "[00:18.30]Hold the line until the morning\n[00:21.90]Hold the line, we will be fine\n" +
          "[00:25.40]Morning light, morning light\n[00:29.00]",
    isSynced: true,
    descr: "Lyrics by the test plugin",
  }),
};
)js";

QString fileName(int i) { return songs[i].first + u".mp3"_s; }

// Where the panel goes, in window coordinates.
QRectF panelRect(WindowRig& rig) {
    if (QQuickItem* right = rig.item(u"rightPanel"_s)) {
        const QRectF r = right->mapRectToScene(QRectF(0, 0, right->width(), right->height()));
        // Leaves one pixel at the left and 60 at the top of the right panel uncovered.
        return r.adjusted(1, 60, 0, 0);
    }
    return QRectF(0, 140, rig.window()->width(), rig.window()->height() - 140);
}
} // namespace

WindowRig::Options options(const QString& screen) {
    WindowRig::Options o;
    if (screen != u"queue"_s && screen != u"lyrics"_s) return o;
    o.tracks.clear();
    for (int i = 0; i < songs.size(); ++i) o.tracks.append(fileName(i));
    if (screen == u"lyrics"_s)
        o.prepare = [](const TempXdg& xdg) { installPlugin(xdg.appDir(), u"lyrics"_s, u"js:lyrics"_s, lyricsScript); };
    return o;
}

bool show(WindowRig& rig, const QString& screen) {
    App& app = *&rig.app();
    MusicItemList tracks;
    // Lengths grow by 17 s per entry: the first lasts 180 s, the current one at index 2 lasts 214
    // s.
    for (int i = 0; i < songs.size(); ++i)
        tracks.append(fileTrack(rig.musicDir + u'/' + fileName(i), Tags{.title = songs[i].first, .artist = songs[i].second},
                                std::chrono::seconds(180 + 17 * i)));
    Playback& playback = app.playbackState()->playback();
    playback.load(tracks);
    playback.setCurrIdx(2);
    app.appState()->invalidateQueueScrollOffset();
    const bool isLyrics = screen == u"lyrics"_s;
    if (isLyrics) {
        // The plugin loads in its own time, so lyrics are switched on only once it is known.
        if (!QTest::qWaitFor([&] { return app.appState()->hasLyricsPlugin(); }, 10000)) return false;
        app.appState()->isLyricsShown = true;
    }
    app.playbackState()->update();
    const QRectF r = panelRect(rig);
    const bool isSheet = !rig.item(u"rightPanel"_s);
    // Each arg() call fills every place of the lowest number left, so the one last value sets all
    // the %5 marks.
    const QByteArray qml = QStringLiteral(R"(
import QtQuick
import Corvane
import "qrc:/Corvane/view/qml/queue"
Rectangle {
    x: %1; y: %2; width: %3; height: %4
    color: %5 ? AppearanceState.tint06 : AppearanceState.queueBtnColor
    radius: %5 ? 16 : 0
    QueueOrLyrics { anchors.fill: parent; anchors.topMargin: %5 ? 16 : 0; isPopOnEmpty: %5; isInControlsSheet: %5 }
}
)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).arg(isSheet ? u"true"_s : u"false"_s).toUtf8();
    // The wide window's queue is its own right panel; the narrow sheet and the lyrics are drawn over it.
    if ((isSheet || isLyrics) && !rig.create(qml)) return false;
    if (!isSheet && !isLyrics) return QTest::qWaitFor([&] { return !rig.items(u"queueRow"_s).isEmpty(); }, 5000);
    if (!isLyrics) {
        // The list opens at the current entry once it is laid out.
        QQuickItem* list = rig.item(u"queueList"_s);
        if (!list) return false;
        // Rows are taken as 68 high. Nine make 612, so a list 400 high can scroll by 212 and the
        // third row reaches the top at 136; one 500 high stops at its end, 112.
        const double extent = std::max(0.0, tracks.size() * 68.0 - list->height());
        return QTest::qWaitFor([&] { return list->property("contentY").toDouble() == std::min(2 * 68.0, extent); }, 5000);
    }
    if (!QTest::qWaitFor([&] { return app.lyricsLoader()->hasLyrics(); }, 10000)) return false;
    // 15 s falls between the stamps 14.80 and 18.30, so the line about every lamp is the current
    // one.
    playback.setPosition(15'000);
    return QTest::qWaitFor([&] { return !rig.items(u"lrcLine"_s).isEmpty(); }, 5000);
}
} // namespace queuescreens
