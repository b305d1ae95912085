/*
 * Presents the equalizer settings map as a list model and carries changes back to the map, the
 * stored configuration and the player's equalizer. The map is reached through a link and stays the
 * source of the gains, while reload() caches the row count, the limits and the preset table taken
 * from it. A preset becomes a list of gains that are set band by band in a coroutine, through the
 * same path as a single drag. Both ways of opening a panel call reload() first, so the cached
 * values match the map when the panel is built.
 */
#include "view/EqualizerModel.h"

#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/lang/Lang.h"
#include "pelloq/Equalizer.h"
#include "view/WindowHost.h"

#include <QMetaProperty>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {
constexpr double bandWidth = 52;
constexpr double panelHeight = 400;

// Gives nothing for a value that is not a number, and for NaN or infinity, so callers can choose
// their own fallback.
std::optional<double> numberOf(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    const double number = value.get<double>();
    return std::isfinite(number) ? std::optional(number) : std::nullopt;
}

// The label of a preset from the current text table ("eq__Classical").
QString presetLabel(EqPreset preset) {
    // A copy of the table is held here because the property is read from the gadget's address
    // below.
    const Lang table = lang();
    const QByteArray field = eqPresetLangField(preset).toLatin1();
    const int index = Lang::staticMetaObject.indexOfProperty(field.constData());
    if (index < 0) return eqPresetText(preset);
    return Lang::staticMetaObject.property(index).readOnGadget(&table).toString();
}
} // namespace

EqualizerModel::EqualizerModel(Config& config, WindowHost& host, Links links, QObject* parent)
    : QAbstractListModel(parent), _config(config), _host(host), _links(std::move(links)) {}

QSizeF EqualizerModel::calcEqSizes(std::optional<int> numBands) {
    if (!numBands) {
        Logger(u"Equalizer: "_s).error(u"calcEqSizes(): numBands is null"_s);
        return {400, panelHeight};
    }
    return {bandWidth * *numBands + 36, panelHeight};
}

QSizeF EqualizerModel::calcEqSizes(const QVariant& numBands) {
    bool ok = false;
    const int count = numBands.toInt(&ok);
    // A missing, null or non-numeric count becomes nullopt, which takes the logged fallback width.
    return calcEqSizes(numBands.isValid() && !numBands.isNull() && ok ? std::optional(count) : std::nullopt);
}

QString EqualizerModel::toHzString(double frequency) {
    const bool isKilo = frequency >= 1000;
    const double shown = isKilo ? frequency / 1000 : frequency;
    // Rounds to a whole number after scaling: 16000 gives "16 K", 1500 gives "2 K", and 125 gives
    // "125 " with the space kept.
    return QString::number(std::llround(shown)) + u' ' + (isKilo ? u"K"_s : QString());
}

// For a 556 by 400 panel, a tap at 700 and a 1200 by 800 window, top is 700 - 400 - 30 = 270 and
// left is 1200 - 556 - 8 = 636. A tap at 300 would give -130, which is clamped to 0.
QRectF EqualizerModel::floatingPanelRect(QSizeF panel, double tapY, QSizeF window) {
    const double width = std::min(panel.width(), std::max(0.0, window.width() - 16));
    const double height = std::min(panel.height(), window.height());
    const double top = std::clamp(tapY - height - 30, 0.0, std::max(0.0, window.height() - height));
    return {std::max(0.0, window.width() - width - 8), top, width, height};
}

// The pointer leads into the live settings map, so a write through it changes that map. Null means
// that the map has no usable band array.
Json* EqualizerModel::_bands() const {
    Json& settings = _links.eqSettings();
    if (!settings.is_object() || !settings.contains("bands") || !settings["bands"].is_array()) return nullptr;
    return &settings["bands"];
}

void EqualizerModel::reload() {
    beginResetModel();
    const Json& settings = _links.eqSettings();
    // An empty map counts as an error too, and then there are no rows, limits or presets.
    _errored = !settings.is_object() || settings.empty();
    const Json* bands = _errored ? nullptr : _bands();
    _rows = bands ? int(bands->size()) : 0;
    // Cleared first, so that settings without usable limits do not keep those of an earlier read.
    _limits.reset();
    if (!_errored && settings.contains("limits") && settings["limits"].is_object()) {
        const Json& gain = settings["limits"].value("gain", Json());
        // The native equalizer answers [lowest, highest, default, step]; any other shape shows no band.
        if (gain.is_array() && gain.size() == 4 && numberOf(gain[0]) && numberOf(gain[1]))
            _limits = std::pair{*numberOf(gain[0]), *numberOf(gain[1])};
    }
    // Logs the band counts without presets, every time a panel is built.
    _table = _errored ? nullptr : eqPresetsForBandCount(_rows);
    endResetModel();
    Q_EMIT changed();
}

bool EqualizerModel::isEnabled() const {
    const Json& settings = _links.eqSettings();
    return settings.is_object() && settings.value("isEnabled", false) == true;
}

QList<double> EqualizerModel::gains() const {
    QList<double> list;
    if (const Json* bands = _bands())
        for (const Json& band : *bands)
            list.append(band.is_object() ? numberOf(band.value("gain", Json())).value_or(0.0) : 0.0);
    return list;
}

int EqualizerModel::preset() const {
    if (!_table) return int(EqPreset::custom);
    return int(findEqPreset(*_table, gains()).value_or(EqPreset::custom));
}

QVariantList EqualizerModel::presetChoices() const {
    QVariantList choices;
    // The pair is wrapped in a QVariant because appending a bare list would join its two values to
    // the outer list instead of nesting them.
    for (EqPreset preset : allEqPresets()) choices.append(QVariant(QVariantList{int(preset), presetLabel(preset)}));
    return choices;
}

// The width follows the "numBands" setting, not the row count; a value that is not an integer
// leads to the fallback width.
QSizeF EqualizerModel::size() const {
    const Json& settings = _links.eqSettings();
    const Json numBands = settings.is_object() ? settings.value("numBands", Json()) : Json();
    return calcEqSizes(numBands.is_number_integer() ? std::optional(numBands.get<int>()) : std::nullopt);
}

int EqualizerModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _rows; }

QVariant EqualizerModel::data(const QModelIndex& index, int role) const {
    const Json* bands = _bands();
    // Checked against the array as it is now, since the map can change after the row count was
    // cached.
    if (!bands || !index.isValid() || index.row() >= int(bands->size())) return {};
    const Json& band = (*bands)[size_t(index.row())];
    if (!band.is_object()) return {};
    switch (role) {
    case GainRole: return numberOf(band.value("gain", Json())).value_or(0.0);
    case LabelRole: return toHzString(numberOf(band.value("frequency", Json())).value_or(0.0));
    default: return {};
    }
}

QHash<int, QByteArray> EqualizerModel::roleNames() const { return {{GainRole, "gain"}, {LabelRole, "label"}}; }

// The map and the stored setting change even when the player has no equalizer, and neither waits
// for the native call.
void EqualizerModel::setEnabled(bool enabled) {
    Json& settings = _links.eqSettings();
    if (settings.is_object()) settings["isEnabled"] = enabled;
    if (Equalizer* equalizer = _links.equalizer())
        startWithoutWaiting(equalizer->setEnabled(enabled), u"Equalizer::setEnabled"_s, _logger);
    _config.saveProperty("isEqEnabled", enabled);
    Q_EMIT changed();
}

QCoro::Task<> EqualizerModel::_setBandGain(int band, double gain) {
    Json* bands = _bands();
    if (!bands || band < 0 || band >= int(bands->size()) || !(*bands)[size_t(band)].is_object()) {
        _logger.error(u"No band "_s + QString::number(band));
        co_return;
    }
    (*bands)[size_t(band)]["gain"] = gain;
    // The views are told before the native call, so the new gain shows at once; if that call
    // fails, the map and the stored value keep the gain.
    const QModelIndex row = index(band);
    Q_EMIT dataChanged(row, row, {GainRole});
    Q_EMIT changed();
    _config.saveProperty("EQ.gain-" + std::to_string(band), gain);
    Equalizer* equalizer = _links.equalizer();
    if (!equalizer) co_return;
    Json args = Json::object();
    args["gain"] = gain;
    // The model may be gone when the native call ends, and the logger is its member, so the
    // failure is logged only while self lives.
    const QPointer<EqualizerModel> self(this);
    try {
        auto setting = equalizer->setBand(band, std::move(args));
        co_await std::move(setting);
    } catch (...) {
        if (self) _logger.error(u"setBand "_s + QString::number(band) + u" failed: "_s + exceptionText(std::current_exception()));
    }
}

void EqualizerModel::setBandGain(int band, double gain) {
    startWithoutWaiting(_setBandGain(band, gain), u"_setBandGain"_s, _logger);
}

void EqualizerModel::applyPreset(int preset) {
    if (preset < 0 || preset >= int(allEqPresets().size())) {
        _logger.warn(u"No preset "_s + QString::number(preset));
        return;
    }
    if (!_table) return;
    QList<double> gains;
    applyEqPreset(*_table, EqPreset(preset), [&gains](int, double gain) { gains.append(gain); });
    if (gains.isEmpty()) return;
    // The number marks this application as the newest: if run 1 is between two bands when run 2
    // starts, it finds 2 instead of 1 and stops. It goes up only when there are gains to set.
    const quint64 run = ++_presetRun;
    startWithoutWaiting(_applyGains(QPointer(this), run, std::move(gains)), u"applyPreset"_s, _logger);
}

// Static, with the model passed as a QPointer, because the model can be destroyed during a wait.
// Each band is awaited before the next, so the native calls of one run go out in order.
QCoro::Task<> EqualizerModel::_applyGains(QPointer<EqualizerModel> self, quint64 run, QList<double> gains) {
    for (int band = 0; band < gains.size(); ++band) {
        // A newer preset took over, or the model went with the window.
        if (!self || self->_presetRun != run) co_return;
        auto setting = self->_setBandGain(band, gains[band]);
        co_await std::move(setting);
    }
}

void EqualizerModel::showEqualizerDialog() {
    reload();
    _host.pushRoute(u"EqualizerDialog"_s, WindowHost::RouteKind::dialog);
}

// The rectangle is worked out once, from the window's size at the time of the tap, and handed to
// the route as plain numbers.
void EqualizerModel::showEqualizerContextMenu(double tapY, QObject* opener) {
    reload();
    const QRectF rect = floatingPanelRect(size(), tapY, _links.windowSize());
    // Placed for the wide layout's bar: it goes with the button that opened it.
    _host.pushRoute(u"EqualizerMenu"_s, WindowHost::RouteKind::menu,
                    {{u"panelX"_s, rect.x()}, {u"panelY"_s, rect.y()}, {u"panelWidth"_s, rect.width()},
                     {u"panelHeight"_s, rect.height()}},
                    true, {}, opener);
}
