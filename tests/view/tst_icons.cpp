// The icon table: the code point of every icon name and play state, and their glyphs in all six
// weights of the bundled font.
#include "logic/enums.h"
#include "view/iconsMap.h"

#include <QFile>
#include <QFontDatabase>
#include <QPainterPath>
#include <QRawFont>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// The position in this list is the weight: the tests index it with int(IconWeight::light), fill
// and duotone, and cast positions back to IconWeight to get family names. The order must therefore
// follow the enum, or a glyph would be looked for in another weight's file.
const QStringList fontFiles{u"Phosphor-Thin.ttf"_s, u"Phosphor-Light.ttf"_s, u"Phosphor.ttf"_s,
                            u"Phosphor-Bold.ttf"_s, u"Phosphor-Fill.ttf"_s, u"Phosphor-Duotone.ttf"_s};

// Builds the font straight from the resource bytes, so the glyph tests don't depend on
// loadIconFonts(). A file that can't be opened gives a default QRawFont, which is invalid. The
// size of 32 pixels hardly matters, as hasInk() only asks whether the outline is empty.
QRawFont fontOf(int weight) {
    QFile file(u":/assets/fonts/phosphor/"_s + fontFiles.at(weight));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QRawFont(file.readAll(), 32);
}

// The glyph exists in the weight and draws something.
bool hasInk(const QRawFont& font, int codePoint) {
    // Must come before the outline check: an unsupported character maps to the font's
    // missing-glyph index, which may well draw a box and would pass as ink.
    if (!font.supportsCharacter(uint(codePoint))) return false;
    // The int is read in place as a single UTF-32 unit, hence the length of 1.
    const QList<quint32> glyphs = font.glyphIndexesForString(QString::fromUcs4(reinterpret_cast<const char32_t*>(&codePoint), 1));
    return !glyphs.isEmpty() && !font.pathForGlyph(glyphs.first()).isEmpty();
}
} // namespace

class TestIcons : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void iconNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("codePoint");
        const std::pair<const char*, int> table[] = {
            {"plus", 58324},       {"chevron_right", 57658}, {"clear", 60500},         {"playlist", 59050},
            {"trash_can", 58536},  {"artist", 58562},        {"minus", 58154},         {"remove", 60748},
            {"download", 57868},   {"shuffle", 58402},       {"house", 58050},         {"vinyl_record", 60588},
            {"pencil", 58292},     {"music_note", 58172},    {"music_notes", -1},      {"heart", 58026},
            {"thumbs_up", 58510},  {"thumbs_down", 58508},   {"dots_three_vertical", 57864},
            {"dots_three_horizontal", 57854}};
        // Ties the table to the enum: a new IconName without a row here fails the test, and so
        // does a row too many.
        QCOMPARE(int(std::size(table)), enumCount<IconName>());
        for (const auto& [name, code] : table) QTest::newRow(name) << QString::fromLatin1(name) << code;
    }
    // Each name's code point, and its glyph in every weight (duotone also has the next one).
    void iconNames() {
        QFETCH(QString, name);
        QFETCH(int, codePoint);
        const IconName icon = toIconName(name);
        // An icon without a code point is an empty optional, which becomes -1 to match the table's
        // entry for music_notes.
        QCOMPARE(iconsMap(icon).value_or(-1), codePoint);
        QCOMPARE(Icons().codePoint(name), codePoint);
        // With no code point there is no glyph to look for, so music_notes ends here.
        if (codePoint < 0) return;
        for (int weight = 0; weight < fontFiles.size(); ++weight) {
            const QRawFont font = fontOf(weight);
            QVERIFY2(font.isValid(), qPrintable(fontFiles.at(weight)));
            QVERIFY2(hasInk(font, codePoint), qPrintable(fontFiles.at(weight)));
        }
        QVERIFY(hasInk(fontOf(int(IconWeight::duotone)), codePoint + 1));
    }

    void playIcons_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("codePoint");
        QTest::newRow("playing") << int(PlayState::playing) << 58270;
        QTest::newRow("pause") << int(PlayState::pause) << 58320;
        QTest::newRow("idle") << int(PlayState::idle) << 58320;
        QTest::newRow("notReady") << int(PlayState::notReady) << 58320;
        QTest::newRow("loading") << int(PlayState::loading) << 58476;
        QTest::newRow("endOfQueue") << int(PlayState::endOfQueue) << 57494;
    }
    void playIcons() {
        QFETCH(int, state);
        QFETCH(int, codePoint);
        QCOMPARE(getPlayIcon(PlayState(state)), codePoint);
        // The filled variant has the same code point; only the font file makes the difference, so
        // the glyph is looked up in both light and fill.
        QCOMPARE(getPlayFillIcon(PlayState(state)), codePoint);
        QVERIFY(hasInk(fontOf(int(IconWeight::light)), codePoint));
        QVERIFY(hasInk(fontOf(int(IconWeight::fill)), codePoint));
    }

    // Outside names (from plugins) that name no value have no icon; they never throw.
    void unknownNamesHaveNoIcon() {
        const Icons icons;
        QCOMPARE(icons.codePoint(u"no_such_icon"_s), -1);
        QCOMPARE(icons.codePoint(QString()), -1);
        // 99 is outside the enum and falls back to the idle icon, 58320 in the table above.
        QCOMPARE(icons.playIcon(99), getPlayIcon(PlayState::idle));
    }

    // The screens' other glyphs exist in every weight.
    void namedGlyphsExist() {
        const QVariantMap glyphs = Icons().glyphs();
        // Without these names an empty map would pass, since the loop below would check nothing.
        QVERIFY(glyphs.contains(u"skip_forward"_s) && glyphs.contains(u"close"_s) && glyphs.contains(u"menu"_s));
        for (auto it = glyphs.cbegin(); it != glyphs.cend(); ++it)
            for (int weight = 0; weight < fontFiles.size(); ++weight)
                QVERIFY2(hasInk(fontOf(weight), it.value().toInt()), qPrintable(it.key() + u' ' + fontFiles.at(weight)));
    }

    // The weights register under the families the icons ask for.
    void fontsLoadUnderTheirFamilies() {
        // Has to run before the families are queried: the other tests read the font files directly
        // and register nothing.
        QVERIFY(loadIconFonts());
        for (int weight = 0; weight < fontFiles.size(); ++weight)
            QVERIFY(QFontDatabase::families().contains(iconFontFamily(IconWeight(weight))));
    }
};

QTEST_MAIN(TestIcons)
#include "tst_icons.moc"
