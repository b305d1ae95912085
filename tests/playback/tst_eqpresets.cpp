/*
 * Checks the equalizer preset tables for 5 and 10 bands: their names and order, finding a preset
 * from a list of gains, and writing a preset's gains through a setter callback.
 */
#include "logic/EqPresets.h"
#include "testutil.h"

#include <QtTest>

class TestEqPresets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Row i of both tables must hold enum value i + 1, so row 0 is EqPreset(1), row 15 is
    // EqPreset(16), and value 0 has no row.
    void namesAndOrder() {
        QCOMPARE(int(allEqPresets().size()), 17);
        QCOMPARE(eqPresetText(EqPreset::enhanced_bass_and_tremble), QStringLiteral("EqPreset.enhanced_bass_and_tremble"));
        QCOMPARE(eqPresetLangField(EqPreset::soft_rock), QStringLiteral("eq__Soft_rock"));
        QCOMPARE(eqPresetLangField(EqPreset::custom), QStringLiteral("eq__Custom"));
        for (const EqPresetTable* table : {&eqPresets_5_band(), &eqPresets_10_band()}) {
            QCOMPARE(int(table->size()), 16);
            for (size_t i = 0; i < table->size(); ++i) QCOMPARE((*table)[i].first, EqPreset(int(i) + 1));
        }
    }

    // Nine exact gains and a last one of -9.1 instead of -9 must already count as no match.
    void matching_data() {
        QTest::addColumn<int>("bands");
        QTest::addColumn<QList<double>>("gains");
        QTest::addColumn<int>("expected"); // -1: none (custom)
        QTest::newRow("classical 10") << 10 << QList<double>{0, 0, 0, 0, 0, 0, -7, -7, -7, -9} << int(EqPreset::classical);
        QTest::newRow("one band off by 0.1") << 10 << QList<double>{0, 0, 0, 0, 0, 0, -7, -7, -7, -9.1} << -1;
        QTest::newRow("techno 5") << 5 << QList<double>{5, -4, -1, 9, 8} << int(EqPreset::techno);
        QTest::newRow("flat") << 10 << QList<double>(10, 0.0) << -1;
        QTest::newRow("length mismatch") << 10 << QList<double>{0, 0, 0, -7, -9} << -1;
    }
    // The capture starts before the lookup so that it catches the log line, which only the row
    // with 5 gains for 10 bands checks.
    void matching() {
        QFETCH(int, bands);
        QFETCH(QList<double>, gains);
        QFETCH(int, expected);
        const EqPresetTable* table = eqPresetsForBandCount(bands);
        QVERIFY(table);
        StdoutCapture out;
        const auto found = findEqPreset(*table, gains);
        QCOMPARE(found ? int(*found) : -1, expected);
        if (gains.size() != bands) QVERIFY(out.take().contains("gains.length: 10 != 5"));
    }

    void sevenBandsHaveNoPresets() {
        StdoutCapture out;
        QVERIFY(!eqPresetsForBandCount(7));
        QVERIFY(out.take().contains("No preset for numBands: 7"));
    }

    // Bands start at -3, which party does not use, so a band left unwritten would show even where
    // its gain is 0. Custom must not reach the setter for band 0, or 7 would become 99.
    void applyingParty() {
        QList<double> bands(10, -3.0);
        applyEqPreset(eqPresets_10_band(), EqPreset::party, [&](int i, double g) { bands[i] = g; });
        QCOMPARE(bands, (QList<double>{7, 7, 0, 0, 0, 0, 0, 0, 7, 7}));
        applyEqPreset(eqPresets_10_band(), EqPreset::custom, [&](int i, double) { bands[i] = 99; });
        QCOMPARE(bands[0], 7.0);
    }
};

QTEST_GUILESS_MAIN(TestEqPresets)
#include "tst_eqpresets.moc"
