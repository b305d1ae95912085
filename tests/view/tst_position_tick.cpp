// What the 10 ms position reaches in the real window: the position sliders, the mini bar's
// progress line and the time labels, and nothing else; a tick that moves them less than a pixel
// changes nothing at all.
#include "logic/async.h"
#include "logic/fs/FsSource.h"
#include "logic/playback/Playback.h"
#include "logic/slowdown.h"
#include "states/AppState.h"
#include "states/PlaybackState.h"
#include "view/SheetController.h"
#include "view/window_helpers.h"

#include <QMetaProperty>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
constexpr int waitMs = 5000 * sanitizerSlowdown;
constexpr qint64 trackMs = WindowRig::trackMs;

// Records every property change of the items it watches, as "objectName(Type).property".
class ChangeLog : public QObject {
    Q_OBJECT
public:
    // Watches the items under `root`, leaving out the subtrees of those that `skip` names.
    void watch(QQuickItem* root, const QStringList& skip) {
        if (skip.contains(root->objectName())) return;
        const QMetaObject* meta = root->metaObject();
        const int slot = metaObject()->indexOfSlot("note()");
        QSet<int> signals;
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (!property.hasNotifySignal() || signals.contains(property.notifySignalIndex())) continue;
            signals.insert(property.notifySignalIndex());
            QMetaObject::connect(root, property.notifySignalIndex(), this, slot);
        }
        for (QQuickItem* child : root->childItems()) watch(child, skip);
    }

    QStringList changes;

private Q_SLOTS:
    void note() {
        const QObject* item = sender();
        const QMetaMethod signal = item->metaObject()->method(senderSignalIndex());
        changes << item->objectName() + u'(' + QString::fromLatin1(item->metaObject()->className()) + u")."_s +
                       QString::fromLatin1(signal.name());
    }
};

Playback& playbackOf(WindowRig& rig) { return rig.app().playbackState()->playback(); }

// Plays the first track of the folder, then pauses it: the ticks a test sends are then the only
// positions.
bool playThenPause(WindowRig& rig) {
    if (!rig.playFirstTrack()) return false;
    Playback& playback = playbackOf(rig);
    waitForTask(playback.pause());
    return playback.playState() == PlayState::pause;
}

// Waits until the window has been still for a while (start-up layout, the sheet's move, first
// paints): what changes afterwards is the test's doing.
bool settle(WindowRig& rig) {
    ChangeLog log;
    log.watch(rig.window()->contentItem(), {});
    int stillPolls = 0;
    return QTest::qWaitFor([&] {
        stillPolls = log.changes.isEmpty() ? stillPolls + 1 : 0;
        log.changes.clear();
        return stillPolls >= 20;
    }, waitMs);
}

// Opens the narrow player sheet fully and waits until it rests there.
bool openSheet(WindowRig& rig) {
    SheetController& sheet = *rig.app().controlsSheetController();
    if (!QTest::qWaitFor([&sheet] { return sheet.isAttached(); }, waitMs)) return false;
    sheet.animateToMax();
    return QTest::qWaitFor([&] { return sheet.size() == sheet.maxSize() && rig.item(u"pageSlider"_s)->isVisible(); }, waitMs);
}
} // namespace

class TestPositionTick : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    void init() {
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }

    void tickReachesOnlyThePositionViews_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("sheetOpen");
        QTest::addColumn<QStringList>("positionViews");
        QTest::addColumn<QString>("slider");
        // The wide bar's subtitle holds the elapsed time.
        QTest::newRow("wide") << QSize(1600, 1000) << false
                              << QStringList{u"wideSlider"_s, u"trackDescriptionSubtitle"_s} << u"wideSlider"_s;
        QTest::newRow("narrow, sheet collapsed") << QSize(700, 900) << false << QStringList{u"miniBarProgress"_s}
                                                 << u"miniBarProgress"_s;
        QTest::newRow("narrow, sheet open") << QSize(700, 900) << true << QStringList{u"pageSlider"_s, u"elapsedTime"_s}
                                            << u"pageSlider"_s;
    }
    void tickReachesOnlyThePositionViews() {
        QFETCH(QSize, size);
        QFETCH(bool, sheetOpen);
        QFETCH(QStringList, positionViews);
        QFETCH(QString, slider);
        WindowRig rig;
        QVERIFY(rig.start(size));
        QVERIFY(playThenPause(rig));
        if (sheetOpen) QVERIFY(openSheet(rig));
        Playback& playback = playbackOf(rig);
        playback.setPosition(9'000);
        QVERIFY(settle(rig));

        ChangeLog log;
        log.watch(rig.window()->contentItem(), positionViews);
        ChangeLog views;
        for (QQuickItem* view : rig.items(slider)) views.watch(view, {});
        // Two seconds of ticks: the slider moves and the time crosses a second.
        for (qint64 ms = 9'010; ms <= 11'000; ms += 10) playback.setPosition(ms);
        QCoreApplication::processEvents();
        QVERIFY2(log.changes.isEmpty(), qPrintable(log.changes.join(u", "_s)));
        QVERIFY(!views.changes.isEmpty());
    }

    // On a slider 1,584 px wide one pixel is about 38 ms of a one-minute track: ticks within half
    // a pixel of the thumb's place leave every item as it was.
    void subPixelTicksChangeNothing_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("sheetOpen");
        QTest::addColumn<QString>("slider");
        QTest::newRow("wide") << QSize(1600, 1000) << false << u"wideSlider"_s;
        QTest::newRow("narrow, sheet collapsed") << QSize(700, 900) << false << u"miniBarTrack"_s;
        QTest::newRow("narrow, sheet open") << QSize(700, 900) << true << u"pageSlider"_s;
    }
    void subPixelTicksChangeNothing() {
        QFETCH(QSize, size);
        QFETCH(bool, sheetOpen);
        QFETCH(QString, slider);
        WindowRig rig;
        QVERIFY(rig.start(size));
        QVERIFY(playThenPause(rig));
        if (sheetOpen) QVERIFY(openSheet(rig));
        QQuickItem* track = rig.item(slider);
        QVERIFY(track);
        const double width = track->property("availableWidth").isValid() ? track->property("availableWidth").toDouble()
                                                                         : track->width();
        QVERIFY(width > 100);
        const double msPerPixel = trackMs / width;
        // The thumb right on a pixel, away from a change of the time shown.
        int pixel = 200;
        while (qint64(pixel * msPerPixel) % 1000 < 100 || qint64(pixel * msPerPixel) % 1000 > 900) ++pixel;
        const qint64 centre = qint64(pixel * msPerPixel);
        Playback& playback = playbackOf(rig);
        playback.setPosition(centre);
        QVERIFY(settle(rig));

        ChangeLog log;
        log.watch(rig.window()->contentItem(), {});
        for (qint64 ms = centre - qint64(msPerPixel * 0.4); ms <= centre + qint64(msPerPixel * 0.4); ms += 5)
            playback.setPosition(ms);
        QCoreApplication::processEvents();
        QVERIFY2(log.changes.isEmpty(), qPrintable(log.changes.join(u", "_s)));
    }

    // The views' bindings hear of the position only when it reaches another pixel of the window
    // (no view of it is wider) or another whole second: of 300 ticks over three seconds of a
    // one-minute track, about one a pixel.
    void progressReachesTheViewsOncePerPixel_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(1600, 1000);
        QTest::newRow("narrow") << QSize(700, 900);
    }
    void progressReachesTheViewsOncePerPixel() {
        QFETCH(QSize, size);
        WindowRig rig;
        QVERIFY(rig.start(size));
        QVERIFY(playThenPause(rig));
        Playback& playback = playbackOf(rig);
        playback.setPosition(20'000);
        QSignalSpy progress(rig.app().playbackState(), &PlaybackState::progressChanged);
        QSignalSpy positions(rig.app().playbackState(), &PlaybackState::positionChanged);
        for (qint64 ms = 20'010; ms <= 23'000; ms += 10) playback.setPosition(ms);
        QCOMPARE(positions.size(), 300);
        const double pixels = 3'000.0 * rig.window()->width() * rig.window()->devicePixelRatio() / trackMs;
        QVERIFY2(progress.size() >= int(pixels) && progress.size() <= int(pixels) + 4, qPrintable(QString::number(progress.size())));
    }
};

QTEST_MAIN(TestPositionTick)
#include "tst_position_tick.moc"
