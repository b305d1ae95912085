// The player bars, the narrow player sheet and the now-playing page over the real states, with
// the fake native player and a temp folder of tones.
#include "fs/fs_source_helpers.h"
#include "logic/Json.h"
#include "logic/async.h"
#include "logic/slowdown.h"
#include "logic/fs/FsSource.h"
#include "logic/playback/Playback.h"
#include "states/AppState.h"
#include "states/PlaybackState.h"
#include "states/SelectionState.h"
#include "view/SheetController.h"
#include "view/iconsMap.h"
#include "view/window_helpers.h"

#include <QAnimationDriver>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QtTest>

QT_BEGIN_NAMESPACE
// Qt Quick's own accessor of a device's list of delivery targets, as the window's own mending
// reaches it (its private header is not installed).
class QQuickPointerHandlerPrivate {
public:
    static QList<QObject*>& deviceDeliveryTargets(const QInputDevice* device);
};
QT_END_NAMESPACE

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
constexpr int waitMs = 5000 * sanitizerSlowdown;
constexpr qint64 trackMs = WindowRig::trackMs;

Playback& playbackOf(WindowRig& rig) { return rig.app().playbackState()->playback(); }

// Loads the folder's tracks into the queue and plays the first one.
bool playFirst(WindowRig& rig) { return rig.playFirstTrack(); }

int iconOf(const QQuickItem* button) {
    const auto icons = button->findChildren<QQuickItem*>(u"playerButtonIcon"_s);
    return icons.isEmpty() ? -1 : icons.first()->property("codePoint").toInt();
}

// Animations that advance by one frame's time at every frame, however long the frame really took:
// the frames an animation shows are then the same on a busy or slow machine.
class SteppedAnimations : public QAnimationDriver {
public:
    static constexpr int frameMs = 16;
    SteppedAnimations() {
        _frame.setInterval(frameMs);
        QObject::connect(&_frame, &QTimer::timeout, this, [this] {
            _elapsedMs += frameMs;
            advance();
        });
        install();
    }
    ~SteppedAnimations() override { uninstall(); }
    qint64 elapsed() const override { return _elapsedMs; }

protected:
    void start() override {
        QAnimationDriver::start();
        _frame.start();
    }
    void stop() override {
        _frame.stop();
        QAnimationDriver::stop();
    }

private:
    QTimer _frame;
    qint64 _elapsedMs = 0;
};

int glyph(const char* name) { return Icons().glyphs().value(QString::fromLatin1(name)).toInt(); }

// A point at a fraction of a slider's track, in window coordinates.
QPoint onTrack(const QQuickItem* slider, double fraction) {
    const double left = slider->property("leftPadding").toDouble();
    const double width = slider->property("availableWidth").toDouble();
    return slider->mapToScene(QPointF(left + fraction * width, slider->height() / 2)).toPoint();
}

// How many entries the mouse's list of delivery targets holds now.
qsizetype hoverTargetCount() {
    return QQuickPointerHandlerPrivate::deviceDeliveryTargets(QPointingDevice::primaryPointingDevice()).size();
}

void drag(QQuickWindow* window, QPoint from, QPoint to) {
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    const QPoint step = (to - from) / 10;
    for (int i = 1; i <= 10; ++i) QTest::mouseMove(window, from + step * i);
    QTest::mouseMove(window, to);
}
} // namespace

class TestPlayerControls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    void init() {
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }

    // ---- Idle

    void idleControls() {
        WindowRig rig;
        QVERIFY(rig.start({1600, 1000}));
        for (const auto* name : {"shuffleButton", "prevButton", "playButton", "nextButton"})
            QVERIFY2(!rig.item(QString::fromLatin1(name))->isEnabled(), name);
        QVERIFY(rig.item(u"repeatButton"_s)->isEnabled());
        QVERIFY(!rig.item(u"wideSlider"_s)->isEnabled());
        QVERIFY(rig.resize({700, 900}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"mainPage"_s), waitMs);
        QVERIFY(!rig.item(u"bottomControls"_s));
    }

    // ---- Transport

    void playPauseClickTogglesStateAndIcon_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("button");
        QTest::newRow("wide bar") << QSize(1600, 1000) << u"playButton"_s;
        QTest::newRow("mini bar") << QSize(700, 900) << u"miniPlayButton"_s;
    }
    void playPauseClickTogglesStateAndIcon() {
        QFETCH(QSize, size);
        QFETCH(QString, button);
        WindowRig rig;
        QVERIFY(rig.start(size));
        QVERIFY(playFirst(rig));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(button), waitMs);
        QQuickItem* play = rig.item(button);
        QTRY_COMPARE_WITH_TIMEOUT(iconOf(play), getPlayIcon(PlayState::playing), waitMs);
        rig.click(play);
        QTRY_COMPARE_WITH_TIMEOUT(playbackOf(rig).playState(), PlayState::pause, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(iconOf(play), getPlayIcon(PlayState::pause), waitMs);
        rig.click(play);
        QTRY_COMPARE_WITH_TIMEOUT(playbackOf(rig).playState(), PlayState::playing, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(iconOf(play), getPlayIcon(PlayState::playing), waitMs);
    }

    // Past 5 s into the first track previous is enabled and restarts it; repeat-all keeps both
    // ends enabled and shows the heavier repeat icon.
    void previousAndRepeat() {
        WindowRig rig;
        QVERIFY(rig.start({1600, 1000}));
        QVERIFY(playFirst(rig));
        Playback& playback = playbackOf(rig);
        QQuickItem* prev = rig.item(u"prevButton"_s);
        QVERIFY(!prev->isEnabled());
        playback.setPosition(6000);
        rig.app().playbackState()->update();
        QTRY_VERIFY_WITH_TIMEOUT(prev->isEnabled(), waitMs);
        rig.click(prev);
        QTRY_VERIFY_WITH_TIMEOUT(playback.positionMs() < 1000, waitMs);
        QCOMPARE(playback.queue().currentIdx, 0);

        QQuickItem* repeat = rig.item(u"repeatButton"_s);
        rig.click(repeat); // norepeat -> repeatAll
        QTRY_COMPARE_WITH_TIMEOUT(playback.queue().repeat, RepeatState::repeatAll, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(prev->isEnabled(), waitMs);
        QVERIFY(rig.item(u"nextButton"_s)->isEnabled());
        QCOMPARE(repeat->property("weight").toInt(), int(IconWeight::regular));
        QCOMPARE(iconOf(repeat), glyph("repeat"));
        rig.click(repeat); // repeatOne
        QTRY_COMPARE_WITH_TIMEOUT(iconOf(repeat), glyph("repeat_once"), waitMs);
        QCOMPARE(repeat->property("weight").toInt(), int(IconWeight::light));
    }

    // Qt 6.4 adds every HoverHandler that a frame's hover delivery passes to the mouse's list of
    // delivery targets, and only a real pointer event empties it: under a pointer resting on a
    // button, a row or the slider, the list must not grow with the frames of a playing track, and
    // a button under it stays hovered with its pointer cursor.
    void restingPointerKeepsHoverTargetsFlat_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("isButton");
        QTest::newRow("repeat button") << u"repeatButton"_s << true;
        QTest::newRow("play button") << u"playButton"_s << true;
        QTest::newRow("list row") << u"wideMiTile"_s << false;
        QTest::newRow("position slider") << u"wideSlider"_s << false;
    }
    void restingPointerKeepsHoverTargetsFlat() {
        QFETCH(QString, target);
        QFETCH(bool, isButton);
        WindowRig rig;
        QVERIFY(rig.start({1600, 1000}));
        QVERIFY(playFirst(rig));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(target) && rig.item(target)->isVisible(), waitMs);
        QQuickWindow* window = rig.window();
        // From elsewhere: a move to where the last test's pointer was is no move.
        QTest::mouseMove(window, {1, 1});
        QTest::mouseMove(window, WindowRig::centreOf(rig.item(target)));
        Playback& playback = playbackOf(rig);
        QSignalSpy frames(window, &QQuickWindow::frameSwapped);
        // A frame with the position a second further: the bar's time text changes.
        auto frameAt = [&](int second) {
            frames.clear();
            playback.setPosition(second * 1000);
            rig.app().playbackState()->update();
            return frames.wait(waitMs);
        };
        for (int second = 1; second <= 5; ++second) QVERIFY(frameAt(second));
        const qsizetype settled = hoverTargetCount();
        for (int second = 6; second <= 45; ++second) QVERIFY(frameAt(second));
        QCOMPARE_LE(hoverTargetCount(), settled);
        if (isButton) {
            QVERIFY(rig.item(target)->property("hovered").toBool());
            QCOMPARE(window->cursor().shape(), Qt::PointingHandCursor);
        }
    }

    void selectionDisablesTheActionsButton() {
        WindowRig rig;
        QVERIFY(rig.start({1600, 1000}));
        QVERIFY(playFirst(rig));
        QQuickItem* actions = rig.item(u"currentActionsButton"_s);
        QVERIFY(actions->isEnabled());
        SelectionState& selection = *rig.app().selectionState();
        selection.queueSet().selectItem(IndexedItem{0, rig.app().fsSource().musicItems.first()});
        QTRY_VERIFY_WITH_TIMEOUT(!actions->isEnabled(), waitMs);
        selection.unselectAll();
        QTRY_VERIFY_WITH_TIMEOUT(actions->isEnabled(), waitMs);
    }

    // ---- Position slider

    void sliderFollowsThePositionAndSeeksOnRelease() {
        WindowRig rig;
        QVERIFY(rig.start({1600, 1000}));
        QVERIFY(playFirst(rig));
        Playback& playback = playbackOf(rig);
        QQuickItem* slider = rig.item(u"wideSlider"_s);
        QVERIFY(slider->isEnabled());
        playback.setPosition(trackMs / 2);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(slider->property("value").toDouble() - 0.5) < 0.01, waitMs);

        const int seeksBefore = int(rig.native.methods().count(u"seek"_s));
        drag(rig.window(), onTrack(slider, 0.5), onTrack(slider, 0.75));
        QVERIFY(slider->property("isDragging").toBool());
        QCOMPARE(slider->property("thumbRadius").toDouble(), 6.0);
        QCOMPARE(slider->property("label").toString(), u"  0:45  "_s);
        QCOMPARE(int(rig.native.methods().count(u"seek"_s)), seeksBefore); // the player is not touched
        QTest::mouseRelease(rig.window(), Qt::LeftButton, {}, onTrack(slider, 0.75));
        QTRY_COMPARE_WITH_TIMEOUT(int(rig.native.methods().count(u"seek"_s)), seeksBefore + 1, waitMs);
        QVERIFY(std::abs(rig.native.lastCall(u"seek"_s).args["position"].get<double>() - 45000) < 700);
        QTRY_VERIFY_WITH_TIMEOUT(!slider->property("isDragging").toBool(), waitMs);
        QCOMPARE(slider->property("thumbRadius").toDouble(), 1.0);
    }

    // A seek the player never answers still ends, after the limit.
    void unansweredSeekEndsAfterTheLimit() {
        WindowRig rig;
        QVERIFY(rig.start({1600, 1000}));
        QVERIFY(playFirst(rig));
        rig.native.hold(u"getDuration"_s);
        PlaybackState& state = *rig.app().playbackState();
        QSignalSpy ended(&state, &PlaybackState::seekEnded);
        startWithoutWaiting(state._seek(0.5, 50ms), u"seek"_s);
        QVERIFY(ended.wait(waitMs));
        QCOMPARE(ended.count(), 1);
        rig.native.release(u"getDuration"_s);
    }

    // A fraction that is no number reaches the controller's check and is refused there, rather
    // than becoming a seek to the start.
    void seekOfNoNumberIsRefused() {
        WindowRig rig;
        QVERIFY(rig.start({1600, 1000}));
        QVERIFY(playFirst(rig));
        PlaybackState& state = *rig.app().playbackState();
        QSignalSpy ended(&state, &PlaybackState::seekEnded);
        const int seeksBefore = int(rig.native.methods().count(u"seek"_s));
        StdoutCapture out;
        state.seek(qQNaN());
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, waitMs);
        QVERIFY(out.take().contains("seek(): the fraction is not a number from 0 to 1: nan"));
        QCOMPARE(int(rig.native.methods().count(u"seek"_s)), seeksBefore);
    }

    // ---- Volume

    void volumeControls_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("actions");
        QTest::addColumn<double>("volume");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<double>("sliderValue");
        QTest::addColumn<QString>("saved");
        QTest::newRow("first start") << u"{}"_s << u""_s << 1.0 << false << u"speaker_high"_s << 1.0 << u"{}"_s;
        QTest::newRow("mute then unmute without a stored volume")
            << u"{}"_s << u"mute mute"_s << 1.0 << false << u"speaker_high"_s << 1.0 << u"{\"isMuted\":false}"_s;
        QTest::newRow("dragged to 0") << u"{}"_s << u"drag0"_s << 0.0 << false << u"speaker_none"_s << 0.0
                                      << u"{\"volume\":0.0,\"isMuted\":false}"_s;
        QTest::newRow("drag end while muted unmutes")
            << u"{\"isMuted\":true,\"volume\":0.3}"_s << u"drag0"_s << 0.0 << false << u"speaker_none"_s << 0.0
            << u"{\"volume\":0.0,\"isMuted\":false}"_s;
        QTest::newRow("restart muted") << u"{\"isMuted\":true,\"volume\":0.4}"_s << u""_s << 0.0 << true
                                       << u"speaker_x"_s << 0.4 << u"{\"isMuted\":true,\"volume\":0.4}"_s;
        QTest::newRow("unmute restores the stored volume")
            << u"{\"isMuted\":true,\"volume\":0.4}"_s << u"mute"_s << 0.4 << false << u"speaker_high"_s << 0.4
            << u"{\"isMuted\":false,\"volume\":0.4}"_s;
        QTest::newRow("wrong types fall back") << u"{\"isMuted\":1,\"volume\":\"loud\"}"_s << u""_s << 1.0 << false
                                               << u"speaker_high"_s << 1.0 << u"{}"_s;
        QTest::newRow("volume above 1 is clamped") << u"{\"volume\":3.5}"_s << u""_s << 1.0 << false
                                                   << u"speaker_high"_s << 1.0 << u"{}"_s;
        QTest::newRow("volume below 0 is clamped") << u"{\"volume\":-2}"_s << u""_s << 0.0 << false
                                                   << u"speaker_none"_s << 0.0 << u"{}"_s;
    }
    void volumeControls() {
        QFETCH(QString, stored);
        QFETCH(QString, actions);
        QFETCH(double, volume);
        QFETCH(bool, muted);
        QFETCH(QString, icon);
        QFETCH(double, sliderValue);
        QFETCH(QString, saved);
        WindowRig rig({.prepare = withSettings(Json::parse(stored.toStdString()))});
        QVERIFY(rig.start({1600, 1000}));
        PlaybackState& state = *rig.app().playbackState();
        QQuickItem* mute = rig.item(u"muteButton"_s);
        QQuickItem* slider = rig.item(u"volumeSlider"_s);
        for (const QString& action : actions.split(u' ', Qt::SkipEmptyParts)) {
            if (action == u"mute"_s) {
                rig.click(mute);
            } else {
                // The slider shows while the pointer is over the control.
                QTest::mouseMove(rig.window(), QPoint(5, 5));
                QTest::mouseMove(rig.window(), WindowRig::centreOf(mute));
                QTRY_VERIFY_WITH_TIMEOUT(slider->isVisible(), waitMs);
                drag(rig.window(), onTrack(slider, sliderValue > 0 ? 1.0 : 0.6), onTrack(slider, -0.2));
                QTest::mouseRelease(rig.window(), Qt::LeftButton, {}, onTrack(slider, -0.2));
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(state.volume(), volume, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(state.isMuted(), muted, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(iconOf(mute), glyph(icon.toLatin1().constData()), waitMs);
        QCOMPARE(slider->property("value").toDouble(), sliderValue);
        const Json expected = Json::parse(saved.toStdString());
        for (const auto& [key, value] : expected.items()) QCOMPARE(rig.config.getProperty(key), value);
        if (expected.empty() && stored == u"{}"_s) QCOMPARE(rig.config.getProperty("volume"), Json(nullptr));
    }

    // In the wide bar the slider's place stays while it is hidden, so the buttons do not move.
    void hiddenVolumeSliderKeepsItsPlace() {
        WindowRig rig;
        QVERIFY(rig.start({1600, 1000}));
        QQuickItem* slider = rig.item(u"volumeSlider"_s);
        QQuickItem* mute = rig.item(u"muteButton"_s);
        QTest::mouseMove(rig.window(), QPoint(5, 5));
        QTRY_VERIFY_WITH_TIMEOUT(!slider->isVisible(), waitMs);
        const QPointF away = mute->mapToScene({0, 0});
        QTest::mouseMove(rig.window(), WindowRig::centreOf(mute));
        QTRY_VERIFY_WITH_TIMEOUT(slider->isVisible(), waitMs);
        QCOMPARE(mute->mapToScene({0, 0}), away);
    }

    // A narrow window has no volume control, yet a muted user restarts muted.
    void mutedRestartInANarrowWindow() {
        WindowRig rig({.prepare = withSettings({{"isMuted", true}, {"volume", 0.7}})});
        QVERIFY(rig.start({700, 900}));
        QVERIFY(!rig.item(u"volumeControls"_s));
        QTRY_COMPARE_WITH_TIMEOUT(rig.native.lastCall(u"setVolume"_s).args["volume"], Json(0.0), waitMs);
        QCOMPARE(rig.app().playbackState()->volume(), 0.0);
    }

    // ---- Scrolling text

    void scrollingTextOnlyOverItsLimit_data() {
        QTest::addColumn<double>("over");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("exactly at the limit") << 0.0 << false;
        QTest::newRow("one pixel over") << 1.0 << true;
    }
    void scrollingTextOnlyOverItsLimit() {
        QFETCH(double, over);
        QFETCH(bool, scrolls);
        WindowRig rig;
        QVERIFY(rig.start());
        QQuickItem* text = rig.create(R"(
import QtQuick
import "qrc:/Corvane/view/qml/controls"
TextOrScrolling { objectName: "probe"; text: "A title <b>that</b> is long"; font.pixelSize: 22 }
)");
        QVERIFY(text);
        const double width = text->property("textWidth").toDouble();
        QVERIFY(width > 100);
        text->setProperty("maxWidth", width - over);
        QCOMPARE(text->property("isScrolling").toBool(), scrolls);
        QTRY_COMPARE_WITH_TIMEOUT(bool(rig.item(u"scrollingText"_s)), scrolls, waitMs);
        if (!scrolls) {
            QCOMPARE(rig.item(u"plainText"_s)->property("textFormat").toInt(), int(Qt::PlainText));
            return;
        }
        QQuickItem* scrolling = rig.item(u"scrollingText"_s);
        QTRY_VERIFY_WITH_TIMEOUT(scrolling->property("isTicking").toBool(), waitMs);
        // It ticks only while shown.
        text->setVisible(false);
        QVERIFY(!scrolling->property("isTicking").toBool());
        text->setVisible(true);
        QVERIFY(scrolling->property("isTicking").toBool());
        // 40 ticks of stand-still, then 6 px a tick.
        QTRY_VERIFY_WITH_TIMEOUT(scrolling->property("offset").toDouble() > 0, waitMs);
        QCOMPARE(scrolling->property("pauseTicks").toInt(), 0);
    }

    // A scrolling text gone before its first frame starts no timer and goes quietly.
    void scrollingTextRemovedBeforeItsFirstFrame() {
        WindowRig rig;
        QVERIFY(rig.start());
        QQuickItem* text = rig.create(R"(
import QtQuick
import "qrc:/Corvane/view/qml/controls"
ScrollingText { text: "gone"; textWidth: 400; width: 100 }
)");
        QVERIFY(text);
        QVERIFY(!text->property("isTicking").toBool());
        delete text;
        rig.grab();
    }

    // ---- The narrow sheet

    void sheetDegreesAndTheMiniBar() {
        WindowRig rig;
        QVERIFY(rig.start({700, 900}));
        QVERIFY(playFirst(rig));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"bottomControls"_s), waitMs);
        SheetController& sheet = *rig.app().controlsSheetController();
        AppState& state = *rig.app().appState();
        QQuickItem* miniBar = rig.item(u"miniBar"_s);
        const double min = sheet.minSize();
        QVERIFY(min > 0 && min < 0.3);
        QVERIFY(miniBar->isVisible());
        QCOMPARE(miniBar->opacity(), 1.0);
        QVERIFY(!rig.item(u"playbackControlsBody"_s)->isVisible());

        sheet.dragTo(0.5);
        QTRY_COMPARE_WITH_TIMEOUT(state.controlsSheetDegree(), OpenDegree::middle, waitMs);
        QVERIFY(!miniBar->isVisible()); // gone above 0.3
        sheet.dragTo((min + 0.3) / 2);
        QVERIFY(miniBar->isVisible());
        QVERIFY(miniBar->opacity() > 0.3 && miniBar->opacity() < 0.7);

        // A tap on the collapsed mini bar opens the sheet; every reported size stays in bounds.
        sheet.reset();
        QTRY_COMPARE_WITH_TIMEOUT(state.controlsSheetDegree(), OpenDegree::closed, waitMs);
        QSignalSpy sizes(&sheet, &SheetController::sizeChanged);
        QTest::mouseClick(rig.window(), Qt::LeftButton, {}, miniBar->mapToScene({100, 30}).toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(state.controlsSheetDegree(), OpenDegree::opened, waitMs);
        QVERIFY(rig.item(u"playbackControlsBody"_s)->isVisible());
        for (const auto& args : sizes) QVERIFY(args.at(0).toDouble() <= 1.0 && args.at(0).toDouble() >= min);

        // Back collapses it (and is taken).
        QVERIFY(!state.back());
        QTRY_COMPARE_WITH_TIMEOUT(state.controlsSheetDegree(), OpenDegree::closed, waitMs);
        QCOMPARE(sheet.size(), min);
    }

    // The degree follows the sheet's size alone, on the first moves as on later ones: an open goes
    // closed, middle, opened and sends one "PlaybackControlsOpen"; a collapse goes opened, middle,
    // closed and sends none. With the theme of the cover on the playback page alone, which follows
    // the degrees (and logs them).
    void sheetDegreesFollowTheSize() {
        WindowRig rig({.prepare = withSettings({{"ambientMode", "playback"}})});
        QVERIFY(rig.start({500, 900}));
        QVERIFY(playFirst(rig));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"bottomControls"_s), waitMs);
        SheetController& sheet = *rig.app().controlsSheetController();
        QQuickItem* miniBar = rig.item(u"miniBar"_s);
        const SteppedAnimations frames;
        // The degrees and the sheet's events logged meanwhile, in order.
        const auto steps = [](const QByteArray& log) {
            static const QRegularExpression degree(u"degree: (?:OpenDegree\\.)?(\\w+)"_s);
            QStringList seen;
            for (const QString& line : QString::fromUtf8(log).split(u'\n')) {
                if (const QRegularExpressionMatch match = degree.match(line); match.hasMatch()) seen << match.captured(1);
                if (line.contains(u"PlaybackControlsOpen"_s)) seen << u"event"_s;
            }
            return seen;
        };
        const QStringList opening{u"middle"_s, u"opened"_s, u"event"_s};
        const QStringList collapsing{u"middle"_s, u"closed"_s};
        for (int round = 0; round < 2; ++round) {
            StdoutCapture out;
            QTest::mouseClick(rig.window(), Qt::LeftButton, {}, miniBar->mapToScene({100, 30}).toPoint());
            QTRY_COMPARE_WITH_TIMEOUT(sheet.size(), sheet.maxSize(), waitMs);
            QTRY_COMPARE_WITH_TIMEOUT(rig.app().appState()->controlsSheetDegree(), OpenDegree::opened, waitMs);
            QCOMPARE(steps(out.take()), opening);
            rig.click(rig.item(u"collapseButton"_s));
            QTRY_COMPARE_WITH_TIMEOUT(sheet.size(), sheet.minSize(), waitMs);
            QTRY_COMPARE_WITH_TIMEOUT(rig.app().appState()->controlsSheetDegree(), OpenDegree::closed, waitMs);
            QCOMPARE(steps(out.take()), collapsing);
        }
    }

    // Closed while taller than a new, smaller minimum: reset to it at the next build.
    void closedSheetResetsToASmallerMinimum() {
        WindowRig rig;
        QVERIFY(rig.start({700, 900}));
        QVERIFY(playFirst(rig));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"bottomControls"_s), waitMs);
        QQuickItem* controls = rig.item(u"bottomControls"_s);
        SheetController& sheet = *rig.app().controlsSheetController();
        controls->setProperty("minSize", 0.2);
        QCOMPARE(sheet.size(), 0.2);
        QCOMPARE(rig.app().appState()->controlsSheetDegree(), OpenDegree::closed);
        controls->setProperty("minSize", 0.1);
        QCOMPARE(sheet.minSize(), 0.1);
        QCOMPARE(sheet.size(), 0.1);
    }

    // Sizes stay in the bounds, and a minimum of 1 or more still leaves a working controller.
    void sheetControllerBounds() {
        SheetController sheet(0.085);
        QList<double> reported;
        sheet.addListener([&reported](double size) { reported << size; });
        sheet.animateTo(1.0);
        QTRY_COMPARE_WITH_TIMEOUT(sheet.size(), 1.0, waitMs);
        sheet.animateToZero();
        QTRY_COMPARE_WITH_TIMEOUT(sheet.size(), 0.085, waitMs);
        QVERIFY(!reported.isEmpty());
        for (double size : reported) QVERIFY(size >= 0.085 && size <= 1.0);
        sheet.setBounds(1.5, 1.0);
        QCOMPARE(sheet.minSize(), 1.0);
        QCOMPARE(sheet.size(), 1.0);
        sheet.dragTo(0.2);
        QCOMPARE(sheet.size(), 1.0);
        sheet.snap();
        QCOMPARE(sheet.size(), 1.0);
    }

    // A move reports only sizes on its way from where the sheet is to the target, also when an
    // earlier move has ended (the animation then still holds that move's values).
    void movesReportOnlyTheirWay_data() {
        QTest::addColumn<bool>("bySnap");
        QTest::newRow("program moves") << false;
        QTest::newRow("snaps") << true;
    }
    void movesReportOnlyTheirWay() {
        QFETCH(bool, bySnap);
        SheetController sheet(0.1);
        QList<double> reported;
        sheet.addListener([&reported](double size) { reported << size; });
        for (const double target : {1.0, 0.1, 1.0, 0.1}) {
            const double from = sheet.size();
            reported.clear();
            if (bySnap) {
                sheet.dragTo(target > from ? 0.6 : 0.4);
                sheet.snap(target > from ? 1.0 : -1.0);
            } else {
                sheet.animateTo(target);
            }
            QTRY_COMPARE_WITH_TIMEOUT(sheet.size(), target, waitMs);
            QVERIFY(!reported.isEmpty());
            double last = from;
            for (const double size : std::as_const(reported)) {
                QVERIFY2(target > from ? size >= last : size <= last,
                         qPrintable(u"%1 after %2 on the way from %3 to %4"_s.arg(size).arg(last).arg(from).arg(target)));
                last = size;
            }
        }
    }

    // ---- The now-playing page

    void carouselFollowsTheQueue() {
        WindowRig rig({.tracks = {u"a.mp3"_s, u"b.mp3"_s, u"c.mp3"_s, u"d.mp3"_s, u"e.mp3"_s}});
        QVERIFY(rig.start({700, 900}));
        QVERIFY(playFirst(rig));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"bottomControls"_s), waitMs);
        rig.app().controlsSheetController()->animateTo(1.0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.app().appState()->controlsSheetDegree(), OpenDegree::opened, waitMs);
        QQuickItem* carousel = rig.item(u"imagesCarousel"_s);
        QCOMPARE(carousel->property("count").toInt(), 5);
        QCOMPARE(carousel->property("page").toInt(), 0);

        // Next on the page: one page on, with one event.
        StdoutCapture out;
        rig.click(rig.item(u"pageNextButton"_s));
        QTRY_COMPARE_WITH_TIMEOUT(playbackOf(rig).queue().currentIdx, 1, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(carousel->property("currentIndex").toInt(), 1, waitMs);
        QCOMPARE(carousel->property("page").toInt(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!playbackOf(rig).isProcessing(), waitMs);
        const QByteArray log = out.take();
        QCOMPARE(log.count("OpenedPlaybackPlayNext"), 1);

        // Three places away: a jump.
        waitForTask(playbackOf(rig).playByIdx_n(4));
        QTRY_COMPARE_WITH_TIMEOUT(carousel->property("page").toInt(), 4, waitMs);
        QCOMPARE(carousel->property("currentIndex").toInt(), 4);

        // A removal while the sheet is collapsed leaves no page past the queue.
        rig.app().controlsSheetController()->reset();
        QTRY_COMPARE_WITH_TIMEOUT(rig.app().appState()->controlsSheetDegree(), OpenDegree::closed, waitMs);
        QVERIFY(waitForTask(playbackOf(rig).removeItemsFromQueue({0, 1})));
        rig.app().playbackState()->update();
        QTRY_COMPARE_WITH_TIMEOUT(carousel->property("count").toInt(), 3, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(carousel->property("currentIndex").toInt(), playbackOf(rig).queue().currentIdx, waitMs);
    }

    // Source events for the placeholder track are only logged.
    void eventsWithoutATrackAreOnlyLogged() {
        WindowRig rig;
        QVERIFY(rig.start({700, 900}));
        StdoutCapture out;
        QQuickItem* probe = rig.create(R"(
import QtQuick
import Corvane
Item { Component.onCompleted: { PlayerTaps.tapArtistTitle(); PlayerTaps.sendCurrentTrackEvent("OpenedPlaybackPlayNext") } }
)");
        QVERIFY(probe);
        const QByteArray log = out.take();
        QVERIFY(log.contains("TapArtistTitle: no current track"));
        QVERIFY(log.contains("OpenedPlaybackPlayNext: no current track"));
    }
};

QTEST_MAIN(TestPlayerControls)
#include "tst_player_controls.moc"
