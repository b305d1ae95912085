/*
 * Maps equalizer presets to band gains and back: a caller picks a table by band count, then either
 * applies a preset's gains through a callback or looks up which preset a set of gains matches. The
 * tables are built on first use and stay unchanged, so the references and pointers handed out can
 * be kept. Custom has no row in either table: the lookup shows it by finding nothing.
 */
#include "logic/EqPresets.h"

#include "logic/Logger.h"

namespace {
// Indexed by the enumerator's value, so the order must match EqPreset exactly; an enumerator
// without a name here would make the text functions read past the end.
const char* const presetNames[] = {"custom", "classical", "club", "dance", "enhanced_bass", "enhanced_bass_and_tremble",
                                   "enhanced_tremble", "large_hall", "live", "party", "pop", "reggae", "rock", "ska",
                                   "soft", "soft_rock", "techno"};

Logger& logger() {
    thread_local Logger l;
    return l;
}
} // namespace

const std::vector<EqPreset>& allEqPresets() {
    static const std::vector<EqPreset> all = [] {
        std::vector<EqPreset> v;
        // Relies on the enumerators running without gaps from custom at 0 to techno; one placed
        // after techno would be left out.
        for (int i = 0; i <= int(EqPreset::techno); ++i) v.push_back(EqPreset(i));
        return v;
    }();
    return all;
}

QString eqPresetText(EqPreset preset) {
    return QStringLiteral("EqPreset.") + QLatin1String(presetNames[int(preset)]);
}

QString eqPresetLangField(EqPreset preset) {
    QString name = QLatin1String(presetNames[int(preset)]);
    // Only the first letter is raised, so soft_rock gives "eq__Soft_rock".
    name[0] = name[0].toUpper();
    return QStringLiteral("eq__") + name;
}

const EqPresetTable& eqPresets_5_band() {
    using P = EqPreset;
    static const EqPresetTable table = {
        {P::classical, {0, 0, 0, -7, -9}},
        {P::club, {0, 5, 5, 0, 0}},
        {P::dance, {7, 0, -4, -7, 0}},
        {P::enhanced_bass, {7, 5, -3, -10, -11}},
        {P::enhanced_bass_and_tremble, {5, -6, 0, 11, 12}},
        {P::enhanced_tremble, {-9, -5, 10, 12, 12}},
        {P::large_hall, {10, 5, -3, -4, 0}},
        {P::live, {0, 5, 5, 2, 2}},
        {P::party, {7, 0, 0, 0, 7}},
        {P::pop, {4, 8, 1, -2, -1}},
        {P::reggae, {0, -4, 5, 0, 0}},
        {P::rock, {4, -8, 3, 11, 11}},
        {P::ska, {-4, 0, 5, 9, 9}},
        {P::soft, {1, -2, 3, 9, 12}},
        {P::soft_rock, {4, 0, -5, 0, 7}},
        {P::techno, {5, -4, -1, 9, 8}},
    };
    return table;
}

const EqPresetTable& eqPresets_10_band() {
    using P = EqPreset;
    static const EqPresetTable table = {
        {P::classical, {0, 0, 0, 0, 0, 0, -7, -7, -7, -9}},
        {P::club, {0, 0, 8, 5, 5, 5, 3, 0, 0, 0}},
        {P::dance, {9, 7, 2, 0, 0, -5, -7, -7, 0, 0}},
        {P::enhanced_bass, {-8, 9, 9, 5, 1, -4, -8, -10, -11, -11}},
        {P::enhanced_bass_and_tremble, {7, 5, 0, -7, -4, 1, 8, 11, 12, 12}},
        {P::enhanced_tremble, {-9, -9, -9, -4, 2, 11, 12, 12, 12, 12}},
        {P::large_hall, {10, 10, 5, 5, 0, -4, -4, -4, 0, 0}},
        {P::live, {-4, 0, 4, 5, 5, 5, 4, 2, 2, 2}},
        {P::party, {7, 7, 0, 0, 0, 0, 0, 0, 7, 7}},
        {P::pop, {-1, 4, 7, 8, 5, 0, -2, -2, -1, -1}},
        {P::reggae, {0, 0, 0, -5, 0, 6, 6, 0, 0, 0}},
        {P::rock, {8, 4, -5, -8, -3, 4, 8, 11, 11, 11}},
        {P::ska, {-2, -4, -4, 0, 4, 5, 8, 9, 11, 9}},
        {P::soft, {4, 1, 0, -2, 0, 4, 8, 9, 11, 12}},
        {P::soft_rock, {4, 4, 2, 0, -4, -5, -3, 0, 2, 8}},
        {P::techno, {8, 5, 0, -5, -4, 0, 8, 9, 9, 8}},
    };
    return table;
}

const EqPresetTable* eqPresetsForBandCount(int numBands) {
    if (numBands == 10) return &eqPresets_10_band();
    if (numBands == 5) return &eqPresets_5_band();
    logger().error(QStringLiteral("No preset for numBands: ") + QString::number(numBands));
    return nullptr;
}

std::optional<EqPreset> findEqPreset(const EqPresetTable& table, const QList<double>& gains) {
    for (const auto& [preset, presetGains] : table) {
        // The rows within each table above have one length, so a mismatch at the first row means
        // none can match and the search ends.
        if (presetGains.size() != gains.size()) {
            logger().error(QStringLiteral("gains.length: ") + QString::number(presetGains.size()) + QStringLiteral(" != ") +
                           QString::number(gains.size()));
            return std::nullopt;
        }
        // There is no tolerance: with five bands {0, 5, 5, 0, 0} gives club, while 5.1 in band 1
        // gives none.
        if (presetGains == gains) return preset;
    }
    return std::nullopt;
}

void applyEqPreset(const EqPresetTable& table, EqPreset preset, const std::function<void(int, double)>& setBandGain) {
    logger().log(QStringLiteral("eqPreset: ") + eqPresetText(preset));
    if (preset == EqPreset::custom) {
        logger().log(QStringLiteral("\tCustom preset"));
        return;
    }
    for (const auto& [p, gains] : table) {
        if (p != preset) continue;
        // The row sets the band count, so the table must fit the equalizer. Techno with five bands
        // calls setBandGain with (0, 5), (1, -4), (2, -1), (3, 9) and (4, 8).
        for (int band = 0; band < gains.size(); ++band) setBandGain(band, gains[band]);
    }
}
