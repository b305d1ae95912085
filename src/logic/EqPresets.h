#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

enum class EqPreset {
    custom, classical, club, dance, enhanced_bass, enhanced_bass_and_tremble, enhanced_tremble, large_hall,
    live, party, pop, reggae, rock, ska, soft, soft_rock, techno
};

// Gains in dB per preset, band 0 first, in the enumeration's order (custom has none).
using EqPresetTable = std::vector<std::pair<EqPreset, QList<double>>>;

const std::vector<EqPreset>& allEqPresets();
// "EqPreset.classical"
QString eqPresetText(EqPreset preset);
// The name of the text-table field that labels the preset: "eq__Classical".
QString eqPresetLangField(EqPreset preset);

const EqPresetTable& eqPresets_5_band();
const EqPresetTable& eqPresets_10_band();
// The table for a native equalizer's band count; none (logged) for counts other than 5 and 10.
const EqPresetTable* eqPresetsForBandCount(int numBands);
// The first preset whose gains all equal `gains` exactly; none means custom.
std::optional<EqPreset> findEqPreset(const EqPresetTable& table, const QList<double>& gains);
// Sets bands 0, 1, 2 … to the preset's gains through `setBandGain`; custom changes nothing.
void applyEqPreset(const EqPresetTable& table, EqPreset preset, const std::function<void(int, double)>& setBandGain);
