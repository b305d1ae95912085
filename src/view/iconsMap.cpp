#include "view/iconsMap.h"

#include "logic/Logger.h"

#include <QFontDatabase>
#include <QHash>

#include <array>
#include <utility>

namespace {
// One entry per IconName, in the enumeration's order; -1 marks a name without a glyph.
constexpr std::array<int, enumCount<IconName>()> codePoints{
    58324, // plus
    57658, // chevron_right: right caret
    60500, // clear: broom
    59050, // playlist
    58536, // trash_can: simple trash can
    58562, // artist: user silhouette
    58154, // minus
    60748, // remove: minus sign in a square
    57868, // download: simple download arrow
    58402, // shuffle
    58050, // house
    60588, // vinyl_record
    58292, // pencil: simple pencil
    58172, // music_note
    -1,    // music_notes
    58026, // heart: straight heart
    58510, // thumbs_up
    58508, // thumbs_down
    57864, // dots_three_vertical
    57854, // dots_three_horizontal
};

constexpr std::array<const char*, 6> fontFiles{"Phosphor-Thin.ttf", "Phosphor-Light.ttf", "Phosphor.ttf",
                                               "Phosphor-Bold.ttf", "Phosphor-Fill.ttf", "Phosphor-Duotone.ttf"};
constexpr std::array<const char*, 6> families{"Phosphor-Thin", "Phosphor-Light", "Phosphor",
                                              "Phosphor-Bold", "Phosphor-Fill", "Phosphor-Duotone"};

// The other glyphs of the screens, by the names they use.
const std::array<std::pair<const char*, int>, 42> namedGlyphs{{
    {"skip_back", 0xe5a4},      {"skip_forward", 0xe5a6},  {"repeat", 0xe3f6},
    {"repeat_once", 0xe3f8},    {"shuffle", 0xe422},       {"sliders", 0xe432},
    {"sliders_horizontal", 0xe434}, {"speaker_high", 0xe44a}, {"speaker_low", 0xe44c},
    {"speaker_none", 0xe44e},   {"speaker_x", 0xe45c},     {"menu", 0xe2f0},
    {"close", 0xe4f6},          {"arrow_right", 0xe06c},   {"arrow_left", 0xe058},
    {"caret_left", 0xe138},     {"caret_right", 0xe13a},   {"caret_down", 0xe136},
    {"caret_up", 0xe13c},       {"queue", 0xe6ac},         {"lyrics", 0xe75c},
    {"magnifying_glass", 0xe30c}, {"gear", 0xe270},        {"folder", 0xe24a},
    {"download", 0xe20c},       {"dots_vertical", 0xe208}, {"dots_horizontal", 0xe1fe},
    {"heart", 0xe2aa},          {"plus", 0xe3d4},          {"check", 0xe182},
    {"x_circle", 0xe4f8},       {"puzzle", 0xe596},        {"palette", 0xe6c8},
    {"wifi", 0xe4ea},           {"play", 0xe3d0},          {"pause", 0xe39e},
    {"music_note", 0xe33c},     {"vinyl_record", 0xecac},  {"sidebar", 0xeab6},
    {"warning", 0xe4e0},        {"arrow_clockwise", 0xe036}, {"arrow_circle_up", 0xe030},
}};
} // namespace

std::optional<int> iconsMap(IconName name) {
    const int code = codePoints.at(size_t(name));
    if (code < 0) return std::nullopt;
    return code;
}

int getPlayIcon(PlayState state) {
    switch (state) {
    case PlayState::playing: return 58270;
    case PlayState::loading: return 58476;
    case PlayState::endOfQueue: return 57494;
    case PlayState::pause:
    case PlayState::idle:
    case PlayState::notReady: break;
    }
    return 58320;
}

int getPlayFillIcon(PlayState state) { return getPlayIcon(state); }

QString iconFontFamily(IconWeight weight) { return QString::fromLatin1(families.at(size_t(weight))); }

bool loadIconFonts() {
    static bool loaded = false;
    if (loaded) return true;
    bool all = true;
    for (const char* file : fontFiles) {
        const QString path = QStringLiteral(":/assets/fonts/phosphor/") + QString::fromLatin1(file);
        if (QFontDatabase::addApplicationFont(path) < 0) {
            gLogger().error(QStringLiteral("Icon font not loaded: ") + path);
            all = false;
        }
    }
    loaded = all;
    return all;
}

int Icons::codePoint(const QString& iconName) const {
    const std::optional<IconName> name = tryToIconName(iconName);
    if (!name) return -1;
    return iconsMap(*name).value_or(-1);
}

int Icons::playIcon(int playState) const {
    if (playState < 0 || playState >= enumCount<PlayState>()) return getPlayIcon(PlayState::idle);
    return getPlayIcon(PlayState(playState));
}

int Icons::playFillIcon(int playState) const {
    if (playState < 0 || playState >= enumCount<PlayState>()) return getPlayFillIcon(PlayState::idle);
    return getPlayFillIcon(PlayState(playState));
}

QString Icons::family(int weight) const {
    if (weight < 0 || weight >= int(families.size())) return iconFontFamily(IconWeight::regular);
    return iconFontFamily(IconWeight(weight));
}

QVariantMap Icons::glyphs() const {
    QVariantMap map;
    for (const auto& [name, code] : namedGlyphs) map.insert(QString::fromLatin1(name), code);
    return map;
}
