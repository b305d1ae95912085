// The equalizer panel over the real window and states on the fake native player: its sizes and
// place, the preset chooser and the matching preset, gains sent and saved only when a drag ends
// or a preset is applied, a preset superseding another, and failing native calls. Any QML warning
// fails the test.
#include "logic/Config.h"
#include "logic/EqPresets.h"
#include "logic/KeyboardHandler.h"
#include "logic/async.h"
#include "logic/playback/Playback.h"
#include "logic/slowdown.h"
#include "states/PlaybackState.h"
#include "view/SheetController.h"
#include "states/AppState.h"
#include "view/EqualizerModel.h"
#include "view/WindowHost.h"
#include "view/window_helpers.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
constexpr int waitMs = 5000 * sanitizerSlowdown;

QList<double> presetGains(EqPreset preset, int numBands) {
    for (const auto& [p, gains] : *eqPresetsForBandCount(numBands))
        if (p == preset) return gains;
    return {};
}

QList<double> nativeGains(const FakeNativePlayer& native) {
    QList<double> gains;
    for (const auto& [band, value] : native.bands) gains.append(value.value("gain", 0.0));
    return gains;
}

int setBandCalls(const FakeNativePlayer& native) { return int(native.methods().count(u"equalizer.setBand"_s)); }

// A window whose equalizer settings have been read.
bool startWithEqualizer(WindowRig& rig, QSize size) {
    if (!rig.start(size)) return false;
    return QTest::qWaitFor([&rig] { return !rig.app().appState()->eqSettings().empty(); }, waitMs);
}
} // namespace

class TestEqualizer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    void init() {
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }

    void calcEqSizes_data() {
        QTest::addColumn<QVariant>("numBands");
        QTest::addColumn<QSizeF>("size");
        QTest::newRow("10 bands") << QVariant(10) << QSizeF(556, 400);
        QTest::newRow("5 bands") << QVariant(5) << QSizeF(296, 400);
        QTest::newRow("no count") << QVariant() << QSizeF(400, 400);
    }
    void calcEqSizes() {
        QFETCH(QVariant, numBands);
        QFETCH(QSizeF, size);
        QCOMPARE(EqualizerModel::calcEqSizes(numBands), size);
    }

    void toHzString_data() {
        QTest::addColumn<double>("frequency");
        QTest::addColumn<QString>("text");
        QTest::newRow("125") << 125.0 << u"125 "_s;
        QTest::newRow("16000") << 16000.0 << u"16 K"_s;
        QTest::newRow("1000 is kilo") << 1000.0 << u"1 K"_s;
        QTest::newRow("999.6 rounds") << 999.6 << u"1000 "_s;
    }
    void toHzString() {
        QFETCH(double, frequency);
        QFETCH(QString, text);
        QCOMPARE(EqualizerModel::toHzString(frequency), text);
    }

    // The floating panel sits 30 px above the tap and 8 px from the right edge, inside the window.
    void floatingPanelRect_data() {
        QTest::addColumn<double>("tapY");
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<QRectF>("rect");
        QTest::newRow("tap at 500") << 500.0 << QSizeF(1600, 1000) << QRectF(1036, 70, 556, 400);
        QTest::newRow("tap at 100: top held at 0") << 100.0 << QSizeF(1600, 1000) << QRectF(1036, 0, 556, 400);
        QTest::newRow("short window: shorter panel") << 290.0 << QSizeF(1600, 300) << QRectF(1036, 0, 556, 300);
        QTest::newRow("narrow window: narrower panel") << 500.0 << QSizeF(400, 1000) << QRectF(8, 70, 384, 400);
    }
    void floatingPanelRect() {
        QFETCH(double, tapY);
        QFETCH(QSizeF, window);
        QFETCH(QRectF, rect);
        QCOMPARE(EqualizerModel::floatingPanelRect({556, 400}, tapY, window), rect);
    }

    // The wide bar's button opens the panel above it, as wide as the bands need, with a chooser
    // only for 5 and 10 bands; all gains at 0 match no preset.
    void floatingPanel_data() {
        QTest::addColumn<int>("numBands");
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("hasChooser");
        QTest::newRow("10 bands") << 10 << 556.0 << true;
        QTest::newRow("5 bands") << 5 << 296.0 << true;
        QTest::newRow("7 bands: no chooser") << 7 << 400.0 << false;
    }
    void floatingPanel() {
        QFETCH(int, numBands);
        QFETCH(double, width);
        QFETCH(bool, hasChooser);
        WindowRig rig;
        rig.native.numberOfBands = numBands;
        QVERIFY(startWithEqualizer(rig, {1600, 1000}));
        QQuickItem* button = rig.item(u"equalizerButton"_s);
        QVERIFY(button);
        rig.click(button);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"equalizerPanel"_s), waitMs);
        QQuickItem* panel = rig.item(u"equalizerPanel"_s);
        const double tapY = button->mapToScene({button->width() / 2, button->height() / 2}).y();
        QCOMPARE(panel->width(), width);
        QCOMPARE(panel->y(), std::max(0.0, tapY - 430));
        QCOMPARE(panel->x() + panel->width(), 1600.0 - 8);
        rig.grab();
        QCOMPARE(rig.items(u"eqSlider"_s).size(), numBands);
        QQuickItem* chooser = rig.item(u"eqPresetSelect"_s);
        QCOMPARE(chooser->isVisible(), hasChooser);
        if (hasChooser) QCOMPARE(chooser->property("displayText").toString(), u"Custom"_s);
        QCOMPARE(rig.app().equalizerModel()->preset(), int(EqPreset::custom));
        // A tap outside closes it.
        QTest::mouseClick(rig.window(), Qt::LeftButton, {}, QPoint(20, 20));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"equalizerPanel"_s), waitMs);
    }

    // The wide bar's floating panel goes with the wide layout, as the layout's sort menu does:
    // after a switch to the narrow one nothing unseen is left over the window, the next click on a
    // track plays it and the key bindings answer again.
    void floatingPanelClosesAtTheSwitch() {
        WindowRig rig;
        QVERIFY(startWithEqualizer(rig, {1200, 800}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        rig.grab();
        rig.click(rig.item(u"equalizerButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"equalizerPanel"_s), waitMs);
        QVERIFY(!rig.app().keyboardHandler().isRegistered(u"[down] J"_s));
        QVERIFY(rig.resize({500, 900}));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"equalizerMenu"_s), waitMs);
        QCOMPARE(rig.host().routeCount(), 0);
        QVERIFY(rig.app().keyboardHandler().isRegistered(u"[down] J"_s));
        const auto tiles = [&] {
            QList<QQuickItem*> shown;
            for (QQuickItem* tile : rig.items(u"tile"_s))
                if (tile->isVisible() && tile->property("title").toString() == u"two.mp3"_s) shown.append(tile);
            return shown;
        };
        QTRY_COMPARE_WITH_TIMEOUT(tiles().size(), 1, waitMs);
        rig.grab();
        rig.click(tiles().first());
        const Playback& playback = rig.app().playbackState()->playback();
        QTRY_COMPARE_WITH_TIMEOUT(playback.queue().currentIdx, 1, waitMs);
    }

    // The now-playing page's button opens the panel as a dialog.
    void nowPlayingDialog() {
        WindowRig rig;
        QVERIFY(startWithEqualizer(rig, {700, 900}));
        Playback& playback = rig.app().playbackState()->playback();
        playback.load(rig.app().fsSource().musicItems);
        waitForTask(playback.playByIdx_n(0));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"bottomControls"_s), waitMs);
        rig.app().controlsSheetController()->animateTo(1.0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.app().appState()->controlsSheetDegree(), OpenDegree::opened, waitMs);
        rig.grab();
        rig.click(rig.item(u"equalizerDialogButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"equalizerDialog"_s), waitMs);
        rig.grab();
        QCOMPARE(rig.items(u"eqSlider"_s).size(), 10);
        QCOMPARE(rig.item(u"dialogPanel"_s)->width(), 556.0 + 28);
    }

    // In a 400 px window the dialog fits it and the bands scroll.
    void dialogFitsNarrowWindow() {
        WindowRig rig;
        QVERIFY(startWithEqualizer(rig, {400, 800}));
        rig.app().equalizerModel()->showEqualizerDialog();
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"eqBands"_s), waitMs);
        rig.grab();
        QQuickItem* panel = rig.item(u"dialogPanel"_s);
        QVERIFY(panel->width() <= 400 - 40);
        QQuickItem* bands = rig.item(u"eqBands"_s);
        QVERIFY(bands->width() < bands->property("contentWidth").toDouble());
        QVERIFY(bands->mapToScene({bands->width(), 0}).x() <= panel->mapToScene({panel->width(), 0}).x());
    }

    // Party sets bands 0, 1, 8 and 9 to 7 dB: sent, saved, written into the settings map, and shown
    // by the chooser; moving one band afterwards shows Custom.
    void presetThenOneBand() {
        WindowRig rig;
        QVERIFY(startWithEqualizer(rig, {1600, 1000}));
        EqualizerModel& model = *rig.app().equalizerModel();
        rig.click(rig.item(u"equalizerButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"eqSlider"_s), waitMs);
        const QList<double> party = presetGains(EqPreset::party, 10);
        model.applyPreset(int(EqPreset::party));
        QTRY_COMPARE_WITH_TIMEOUT(nativeGains(rig.native), party, waitMs);
        QCOMPARE(model.gains(), party);
        QCOMPARE(rig.app().appState()->eqSettings()["bands"][1]["gain"].get<double>(), 7.0);
        QCOMPARE(rig.config.getDouble("EQ.gain-9", 0), 7.0);
        QCOMPARE(rig.config.getDouble("EQ.gain-2", -1), 0.0);
        QCOMPARE(model.preset(), int(EqPreset::party));
        QTRY_COMPARE_WITH_TIMEOUT(rig.item(u"eqPresetSelect"_s)->property("displayText").toString(), u"Party"_s, waitMs);
        const QList<QQuickItem*> gainTexts = rig.items(u"eqGainText"_s);
        QCOMPARE(gainTexts.first()->property("text").toString(), u"7.0 dB"_s);

        // A drag of band 2: nothing is sent or saved until the thumb is let go.
        rig.grab();
        QQuickItem* slider = rig.items(u"eqBandSlider"_s).at(2);
        const QPoint from = WindowRig::centreOf(slider);
        const int callsBefore = setBandCalls(rig.native);
        QTest::mousePress(rig.window(), Qt::LeftButton, {}, from);
        for (int i = 1; i <= 8; ++i) QTest::mouseMove(rig.window(), from - QPoint(0, 5 * i), 5);
        QCOMPARE(setBandCalls(rig.native), callsBefore);
        QCOMPARE(rig.config.getDouble("EQ.gain-2", -1), 0.0);
        QVERIFY(rig.items(u"eqGainText"_s).at(2)->property("text").toString() != u"0.0 dB"_s);
        QTest::mouseRelease(rig.window(), Qt::LeftButton, {}, from - QPoint(0, 40), 5);
        QTRY_COMPARE_WITH_TIMEOUT(setBandCalls(rig.native), callsBefore + 1, waitMs);
        const double gain = rig.native.lastCall(u"equalizer.setBand"_s).args.value("band", Json())["gain"].get<double>();
        QVERIFY(gain > 0);
        QCOMPARE(rig.config.getDouble("EQ.gain-2", -1), gain);
        QCOMPARE(model.preset(), int(EqPreset::custom));
        QTRY_COMPARE_WITH_TIMEOUT(rig.item(u"eqPresetSelect"_s)->property("displayText").toString(), u"Custom"_s, waitMs);
    }

    // A second preset chosen while the first waits on the native equalizer wins: the first stops
    // before its next band, even when its panel was closed meanwhile.
    void secondPresetSupersedes_data() {
        QTest::addColumn<bool>("closePanel");
        QTest::newRow("panel open") << false;
        QTest::newRow("panel closed meanwhile") << true;
    }
    void secondPresetSupersedes() {
        QFETCH(bool, closePanel);
        WindowRig rig;
        QVERIFY(startWithEqualizer(rig, {1600, 1000}));
        EqualizerModel& model = *rig.app().equalizerModel();
        model.showEqualizerDialog();
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"eqSlider"_s), waitMs);
        const int callsBefore = setBandCalls(rig.native);
        rig.native.hold(u"equalizer.setBand"_s);
        model.applyPreset(int(EqPreset::party));
        model.applyPreset(int(EqPreset::rock));
        if (closePanel) {
            rig.key(Qt::Key_Escape);
            QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"eqSlider"_s), waitMs);
        }
        rig.native.release(u"equalizer.setBand"_s);
        const QList<double> rock = presetGains(EqPreset::rock, 10);
        QTRY_COMPARE_WITH_TIMEOUT(nativeGains(rig.native), rock, waitMs);
        QCOMPARE(model.gains(), rock);
        QCOMPARE(setBandCalls(rig.native), callsBefore + 1 + 10);
        QCOMPARE(model.preset(), int(EqPreset::rock));
    }

    // A failing native call is logged; the other bands are still set and saved.
    void failingSetBand() {
        WindowRig rig;
        QVERIFY(startWithEqualizer(rig, {1600, 1000}));
        EqualizerModel& model = *rig.app().equalizerModel();
        model.reload();
        const int callsBefore = setBandCalls(rig.native);
        rig.native.fail(u"equalizer.setBand"_s, u"no band"_s);
        model.applyPreset(int(EqPreset::classical));
        QTRY_COMPARE_WITH_TIMEOUT(setBandCalls(rig.native), callsBefore + 10, waitMs);
        QCOMPARE(model.gains(), presetGains(EqPreset::classical, 10));
        QCOMPARE(rig.config.getDouble("EQ.gain-9", 0), -9.0);
    }

    // The switch goes to the native equalizer, the settings file and the settings map.
    void enabledSwitch() {
        WindowRig rig;
        QVERIFY(startWithEqualizer(rig, {1600, 1000}));
        rig.app().equalizerModel()->showEqualizerDialog();
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"eqSwitch"_s), waitMs);
        rig.grab();
        rig.click(rig.item(u"eqSwitch"_s));
        QTRY_COMPARE_WITH_TIMEOUT(rig.native.lastCall(u"equalizer.setEnabled"_s).args.value("isEnabled", Json()), Json(true), waitMs);
        QCOMPARE(rig.config.getProperty("isEqEnabled"), Json(true));
        QCOMPARE(rig.app().appState()->eqSettings()["isEnabled"], Json(true));
    }

    // Settings that could not be read show only the error text.
    void erroredSettings() {
        WindowRig rig;
        rig.native.fail(u"equalizer.getNumberOfBands"_s, u"no equalizer"_s);
        QVERIFY(rig.start({1600, 1000}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        rig.click(rig.item(u"equalizerButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"equalizerError"_s), waitMs);
        QVERIFY(rig.item(u"equalizerError"_s)->isVisible());
        QVERIFY(!rig.item(u"eqControls"_s));
    }
};

QTEST_MAIN(TestEqualizer)
#include "tst_equalizer.moc"
