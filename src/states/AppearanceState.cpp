/*
 * Holds the look of the application (role colours, wallpaper and its opacity, corner radii, font,
 * language) and keeps it in step with the settings. The constructor reads the stored values and
 * falls back to defaults for bad ones; later changes update members and notify listeners, and most
 * write the setting at once. Colours derived from the current cover are laid over the user's own
 * in _colors, and _ambientRoles marks the entries they took, so saving can leave them out. They
 * are derived asynchronously, and _ambientRequest numbers the requests so that a late answer is
 * dropped. Closing the controls sheet or leaving the ambient mode brings the stored colours back.
 */
#include "states/AppearanceState.h"

#include "logic/EventRegistrar.h"
#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/lang/EnLang.h"
#include "logic/lang/RuLang.h"
#include "logic/playback/Playback.h"
#include "logic/utils_host.h"

#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }
// Bad UTF-8 is replaced, because dump would throw on it by default, and this text is used in
// warnings about damaged settings.
QString text(const Json& json) { return text(json.dump(-1, ' ', false, Json::error_handler_t::replace)); }

// An ARGB colour as stored: an integer of 32 bits.
std::optional<AppearanceState::Argb> argbOf(const Json& value) {
    // The JSON library keeps a parsed non-negative integer as unsigned, while a value put in from
    // a signed integer stays signed, so both kinds are tested. 4294967295, opaque white, passes;
    // 4294967296 and -1 do not.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= 0xFFFFFFFFu) return AppearanceState::Argb(v);
    } else if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v >= 0 && v <= 0xFFFFFFFF) return AppearanceState::Argb(v);
    }
    return std::nullopt;
}

// Runs a task whose answer nobody reads (the font's error text is logged where it arises).
QCoro::Task<> dropAnswer(QCoro::Task<std::optional<QString>> task) { co_await std::move(task); }

// The keys are the role names by which _colorsFromJson and getCustomTheme find the colours again,
// so renaming a ColorType value cuts it off from settings already stored.
Json colorsToJson(const AppearanceState::Colors& colors) {
    Json stored = Json::object();
    for (int i = 0; i < enumCount<ColorType>(); ++i) stored[enumName(ColorType(i)).toStdString()] = colors[size_t(i)];
    return stored;
}

// A file picker's answer as a path; a URL without a scheme already is one.
QString pathOf(const QUrl& file) {
    if (file.isLocalFile()) return file.toLocalFile();
    // Percent escapes are decoded, so a%20b.png becomes "a b.png".
    if (file.scheme().isEmpty()) return file.path(QUrl::FullyDecoded);
    return file.toString();
}

// The order must be that of the ColorType values, because they index the array everywhere else.
AppearanceState::Colors colorsOf(const ThemeColors& palette) {
    return {palette.bg, palette.primary, palette.text, palette.subtitle, palette.accent};
}

// Colours as the screens take them: a map from role name to colour.
QVariantMap paletteMap(const AppearanceState::Colors& colors) {
    QVariantMap map;
    for (int i = 0; i < enumCount<ColorType>(); ++i)
        map.insert(enumName(ColorType(i)), QColor::fromRgba(colors[size_t(i)]));
    return map;
}

QColor withAlpha(AppearanceState::Argb color, int alpha) {
    QColor c = QColor::fromRgba(color);
    c.setAlpha(alpha);
    return c;
}

} // namespace

QCoro::Task<std::optional<material::SchemeColors>> AppearanceState::deriveOnWorker(QByteArray bytes) {
    // The bytes are moved into the worker's task, so they live until the derivation has ended,
    // whatever becomes of the caller.
    auto deriving = runOnWorker([bytes = std::move(bytes)] { return material::schemeColorsFromCover(bytes); });
    co_return co_await std::move(deriving);
}

AppearanceState::AppearanceState(Config& config, ControlsSheetLink& appState, Playback& playback,
                                 SchemeDeriver deriver, QObject* parent)
    : QObject(parent), _config(config), _appState(appState), _playback(playback), _deriver(std::move(deriver)) {
    connect(&_playback, &Playback::currentIndexChanged, this, &AppearanceState::onMusicItemChange);
    // The link may keep this callback longer than the object lives, hence the QPointer; the
    // connection above ends by itself with its receiver.
    _appState.setOnSheetControlsToggle([self = QPointer<AppearanceState>(this)](OpenDegree degree) {
        if (self) self->onSheetControlsToggle(degree);
    });
    if (const std::optional<Json> stored = _storedColors()) setColors(*stored);
    _setLang();
    if (const std::optional<Json> mode = _getPropWithWarn("ambientMode")) {
        const std::optional<AmbientMode> known =
            mode->is_string() ? tryAmbientModeFromJson(text(mode->get<std::string>())) : std::nullopt;
        if (known) _ambientMode = *known;
        else _logger.warn(QStringLiteral("Unknown ambientMode in config: ") + text(*mode));
    }
    if (const std::optional<Json> path = _getPropWithWarn("bgImagePath"); path && path->is_string()) {
        const QString file = text(path->get<std::string>());
        // A picture that has been moved or deleted since is passed over, and the setting is left
        // as it is.
        if (QFileInfo::exists(file)) _bgImagePath = file;
    }
    // Runs after the wallpaper is known, because _overBgAlpha is computed in there and depends on
    // _bgImagePath.
    _loadSizes();
    auto loading = loadFont();
    // A constructor cannot await, so the font arrives later and changeFont notifies the listeners
    // then.
    startWithoutWaiting(dropAnswer(std::move(loading)), QStringLiteral("loadFont"), _logger);
}

// A missing key is warned of and answered with nullopt, but a key that holds null comes back as a
// null value, so callers have to check the type as well.
std::optional<Json> AppearanceState::_getPropWithWarn(const std::string& key) const {
    const auto it = _config.properties.find(key);
    if (it == _config.properties.end()) {
        _logger.warn(QStringLiteral("No ") + text(key) + QStringLiteral(" in config"));
        return std::nullopt;
    }
    return *it;
}

std::optional<Json> AppearanceState::_storedColors() const {
    const Json stored = _config.getProperty("colors");
    if (stored.is_null()) return std::nullopt;
    return stored;
}

void AppearanceState::_loadSizes() {
    // A value of another type or outside its range (the settings file may be edited by hand) keeps
    // the default.
    const auto number = [this](const std::string& key, double orElse) {
        const std::optional<Json> value = _getPropWithWarn(key);
        if (!value) return orElse;
        // The type is tested first, because get<double> throws on a value that is no number.
        if (value->is_number() && std::isfinite(value->get<double>()) && value->get<double>() >= 0)
            return value->get<double>();
        _logger.warn(QStringLiteral("Wrong ") + text(key) + QStringLiteral(" in config: ") + text(*value));
        return orElse;
    };
    _bgAlpha = defaultBgAlpha;
    if (const std::optional<Json> alpha = _getPropWithWarn("bgAlpha")) {
        // Whole numbers from 0 to 255 pass; 256 or 127.5 is warned of and leaves the default.
        if (alpha->is_number_integer() && alpha->get<qint64>() >= 0 && alpha->get<qint64>() <= 255)
            _bgAlpha = int(alpha->get<qint64>());
        else
            _logger.warn(QStringLiteral("Wrong bgAlpha in config: ") + text(*alpha));
    }
    _overBgAlpha = _overBgAlphaFor(_bgAlpha);
    _thumbnailRadius = number("thumbnailRadius", defaultThumbnailRadius);
    _coverRadius = number("coverRadius", defaultCoverRadius);
    _contentPaddingBaseHor = number("contentPaddingBaseHor", 0.0);
}

// Without a stored language a locale such as ru_RU chooses Russian, and another one leaves the
// current table in place. That choice is not saved, so the locale is asked again at the next
// start. An unknown stored value changes nothing either.
void AppearanceState::_setLang() {
    const Json langProp = _config.getProperty("language");
    _logger.debug(QStringLiteral("langProp: ") + (langProp.is_string() ? text(langProp.get<std::string>()) : text(langProp)));
    if (langProp.is_null()) {
        const QString locale = QLocale().name();
        _logger.warn(QStringLiteral("defaultLocale: ") + locale);
        if (locale.startsWith(QLatin1String("ru"))) setCurrentLang(std::make_shared<const RuLang>());
        return;
    }
    if (langProp == "russian") setCurrentLang(std::make_shared<const RuLang>());
    else if (langProp == "english") setCurrentLang(std::make_shared<const EnLang>());
}

// ---- colours ----------------------------------------------------------------------------------

AppearanceState::Colors AppearanceState::_colorsFromJson(const Json& stored) const {
    // A value that is no map throws, while a bad entry inside a map is just warned of and its role
    // gets the default. A map with a good bg and a bad accent as its only entries gives the stored
    // bg and four default colours.
    if (!stored.is_object()) throw AppException(QStringLiteral("colors is not a map: ") + text(stored));
    Colors result = defaultColors;
    for (const auto& [key, value] : stored.items()) {
        const std::optional<ColorType> type = tryEnumByName<ColorType>(text(key));
        const std::optional<Argb> argb = argbOf(value);
        if (type && argb) result[size_t(*type)] = *argb;
        else _logger.warn(QStringLiteral("AppearanceState Error: bad colour ") + text(key) + QStringLiteral(": ") + text(value));
    }
    return result;
}

// Tells whether taking the stored colours would change anything, which spares the callers a
// needless reset.
bool AppearanceState::_shouldResetColors(const Json& stored) const {
    try {
        return _colorsFromJson(stored) != _colors;
    } catch (...) {
        return false; // unreadable: setColors would keep the colours anyway
    }
}

// Gives the colours fit for the settings, with cover colours taken out. Say bg and primary come
// from a cover and the user picks a new accent: the accent is taken from _colors, but bg and
// primary from the stored map, or from the defaults if none can be read.
AppearanceState::Colors AppearanceState::_colorsToStore() const {
    Colors result = _colors;
    // With no role marked as ambient, the colours on screen are the user's own and nothing has to
    // be looked up.
    if (std::find(_ambientRoles.begin(), _ambientRoles.end(), true) == _ambientRoles.end()) return result;
    Colors stored = defaultColors;
    if (const std::optional<Json> json = _storedColors()) {
        try {
            stored = _colorsFromJson(*json);
        } catch (...) {
            _logger.warn(QStringLiteral("AppearanceState Error: ") + exceptionText(std::current_exception()));
        }
    }
    for (size_t i = 0; i < result.size(); ++i)
        if (_ambientRoles[i]) result[i] = stored[i];
    return result;
}

// Takes over stored colours as the user's own. Reading throws before either assignment, so an
// unreadable value leaves both the colours and the marks as they were. Listeners are not notified
// here; callers that need it do so themselves.
void AppearanceState::setColors(const Json& stored) {
    try {
        _colors = _colorsFromJson(stored);
        _ambientRoles = {};
    } catch (...) {
        _logger.warn(QStringLiteral("AppearanceState Error: ") + exceptionText(std::current_exception()));
    }
}

bool AppearanceState::saveColors() { return _config.saveProperty("colors", colorsToJson(_colorsToStore())); }

void AppearanceState::changeTheme(const ThemeColors& palette) {
    _colors = colorsOf(palette);
    // Cleared before saveColors runs; otherwise roles still marked as ambient would be saved with
    // their previous stored colours instead of the new palette's.
    _ambientRoles = {};
    _notify();
    saveColors();
}

// The role belongs to the user from now on, so its ambient mark goes and the next save includes
// it. Nothing is written to the settings until saveColors or saveCustomPalette is called.
void AppearanceState::changeColor_n(ColorType type, Argb color) {
    _colors[size_t(type)] = color;
    _ambientRoles[size_t(type)] = false;
    _notify();
}

// The form for callers that know the role by its name; an unknown role or an invalid colour leaves
// the palette alone.
void AppearanceState::changeColor_n(const QString& role, const QColor& color) {
    const std::optional<ColorType> type = tryEnumByName<ColorType>(role);
    if (!type || !color.isValid()) {
        _logger.warn(QStringLiteral("No colour ") + color.name(QColor::HexArgb) + QStringLiteral(" for role ") + role);
        return;
    }
    changeColor_n(*type, color.rgba());
}

void AppearanceState::changeTheme(const QVariantMap& palette) {
    // The colours are gathered here first, so a palette with one bad entry returns below without
    // having changed anything.
    Colors colors{};
    for (int i = 0; i < enumCount<ColorType>(); ++i) {
        const QVariant value = palette.value(enumName(ColorType(i)));
        const QColor color = value.value<QColor>();
        if (!value.isValid() || !color.isValid()) {
            _logger.warn(QStringLiteral("A palette needs all five colours: ") + enumName(ColorType(i)) +
                         QStringLiteral(" is missing"));
            return;
        }
        colors[size_t(i)] = color.rgba();
    }
    changeTheme(ThemeColors{colors[0], colors[1], colors[2], colors[3], colors[4]});
}

// The palette has a key of its own, so choosing another theme, which writes "colors", leaves it
// intact. Listeners are notified after the save, so reading customPalette gives them the new one.
bool AppearanceState::saveCustomPalette() {
    const bool saved = _config.saveProperty("custom_palette", colorsToJson(_colorsToStore()));
    _notify();
    return saved;
}

// Stricter than _colorsFromJson: a single missing or bad role makes the whole palette count as
// absent, and no defaults are mixed in.
std::optional<CustomThemeColors> AppearanceState::getCustomTheme() const {
    const Json stored = _config.getProperty("custom_palette");
    if (stored.is_null()) return std::nullopt;
    Colors read{};
    for (int i = 0; i < enumCount<ColorType>(); ++i) {
        const std::string key = enumName(ColorType(i)).toStdString();
        // The const operator[] must not be given an absent key, so contains is asked first.
        const std::optional<Argb> argb = stored.is_object() && stored.contains(key) ? argbOf(stored[key]) : std::nullopt;
        if (!argb) {
            _logger.warn(QStringLiteral("AppearanceState Error: custom_palette lacks a good ") + text(key) +
                         QStringLiteral(": ") + text(stored));
            return std::nullopt;
        }
        read[size_t(i)] = *argb;
    }
    return CustomThemeColors(read[0], read[1], read[2], read[3], read[4]);
}

QVariantMap AppearanceState::colorMap() const {
    return paletteMap(_colors);
}

// An invalid QVariant stands for a custom palette that is absent or unreadable.
QVariant AppearanceState::customPalette() const {
    const std::optional<CustomThemeColors> custom = getCustomTheme();
    return custom ? QVariant(paletteMap(colorsOf(*custom))) : QVariant();
}

QVariantList AppearanceState::builtInPalettes() {
    QVariantList list;
    for (const ThemeColors& palette : builtInThemeColors) list.append(paletteMap(colorsOf(palette)));
    return list;
}

// ---- ambient colours --------------------------------------------------------------------------

bool AppearanceState::_isAmbientActive() const {
    // In the mode playback the sheet has to be open as well; in the mode all its state does not
    // matter.
    return _ambientMode == AmbientMode::all || (_ambientMode == AmbientMode::playback && _isSheetOpened());
}

std::optional<PictureTag> AppearanceState::_currentPicture() const { return _playback.getCurrentMusicItem()->picture(); }

void AppearanceState::_startAmbientTheme(std::optional<PictureTag> picture) {
    startWithoutWaiting(_setAmbientTheme_n(std::move(picture)), QStringLiteral("_setAmbientTheme_n"), _logger);
}

QCoro::Task<std::pair<AppearanceState::Argb, AppearanceState::Argb>>
AppearanceState::_getPrimaryAndBackgroundColors(std::optional<PictureTag> picture) {
    // The answer is the primary colour first, then the background. An absent or empty picture, a
    // failed derivation and one without a result all end in noPictureColors, so the caller needs
    // no path for errors.
    if (!picture || picture->bytes.isEmpty()) co_return noPictureColors;
    const QPointer<AppearanceState> self(this);
    std::optional<material::SchemeColors> scheme;
    try {
        auto deriving = _deriver(picture->bytes);
        scheme = co_await std::move(deriving);
    } catch (...) {
        if (self) _logger.warn(QStringLiteral("Cover colours failed: ") + exceptionText(std::current_exception()));
    }
    // A picture that does not decode (or is too big) counts as none.
    if (!scheme) co_return noPictureColors;
    // The scheme pairs secondary with onSecondary as colours meant to be read on each other, so
    // taking both keeps their contrast.
    co_return std::pair{scheme->secondary, scheme->onSecondary};
}

QCoro::Task<> AppearanceState::_setAmbientTheme_n(std::optional<PictureTag> picture) {
    // If request 3 is still waiting when request 4 starts, the counter is 4 by the time 3 resumes,
    // so 3 gives up even when its answer comes last.
    const quint64 request = ++_ambientRequest;
    const QPointer<AppearanceState> self(this);
    auto deriving = _getPrimaryAndBackgroundColors(std::move(picture));
    const std::pair<Argb, Argb> derived = co_await std::move(deriving);
    // A later recolouring or a restore of the stored colours came meanwhile: this one is stale.
    if (!self || request != _ambientRequest) co_return;
    const auto [primary, bg] = derived;
    // The same colours again, as with two tracks that share a cover, need no notification.
    if (color(ColorType::bg) == bg && color(ColorType::primary) == primary) co_return;
    _logger.log(QStringLiteral("_setAmbientColors"));
    _colors[size_t(ColorType::bg)] = bg;
    _colors[size_t(ColorType::primary)] = primary;
    _ambientRoles[size_t(ColorType::bg)] = _ambientRoles[size_t(ColorType::primary)] = true;
    for (const auto& [role, light] : {std::pair{ColorType::text, Argb(0xFFFFFFFF)}, std::pair{ColorType::subtitle, Argb(0xFFBBBBBB)}}) {
        // Light text keeps its colour. Dark text is replaced by white, a dark subtitle by light
        // grey, and the role is marked as ambient so that the replacement is not saved as the
        // user's choice.
        if (!isDark(color(role))) continue;
        _colors[size_t(role)] = light;
        _ambientRoles[size_t(role)] = true;
    }
    _logger.log(QStringLiteral("_setAmbientTheme_n update"));
    _notify();
}

// The picture is taken now but used after the debouncer's pause. The event for the other listeners
// is fired at once, whatever the ambient mode is.
void AppearanceState::onMusicItemChange(int index) {
    _logger.log(QStringLiteral("onMusicItemChange"));
    if (_isAmbientActive()) {
        _ambientDebouncer.run([self = QPointer<AppearanceState>(this), picture = _currentPicture()] {
            // The mode may have been switched off, or the sheet closed, during the pause.
            if (self && self->_isAmbientActive()) self->_startAmbientTheme(picture);
        });
    }
    Json event = Json::object();
    event["index"] = index;
    eventRegistrar().musicItemChangeListeners.fire(event);
}

// Has an effect in the mode playback alone, where the cover colours last as long as the sheet is
// open. A half-open sheet changes nothing.
void AppearanceState::onSheetControlsToggle(OpenDegree degree) {
    _logger.debug(QStringLiteral("onSheetControlsToggle"));
    if (_ambientMode != AmbientMode::playback) return;
    _logger.log(QStringLiteral("degree: ") + enumToString(degree));
    switch (degree) {
    case OpenDegree::opened:
        _logger.log(QStringLiteral("opened"));
        _startAmbientTheme(_currentPicture());
        break;
    case OpenDegree::closed: {
        _logger.log(QStringLiteral("closed"));
        // Comes before the restore, so that a derivation still running does not paint over the
        // restored colours when it ends.
        _dropAmbientResults();
        const std::optional<Json> stored = _storedColors();
        if (!stored) {
            // There are no stored colours to go back to. changeTheme also saves this palette, so
            // the next closing finds a stored one.
            changeTheme(DraculaLikeThemeColors);
        } else if (_shouldResetColors(*stored)) {
            setColors(*stored);
            _notify();
        }
        break;
    }
    case OpenDegree::middle:
        break;
    }
}

// The mode is assigned first because _isAmbientActive reads it. Turning the ambient colours on
// starts a derivation that ends later; turning them off restores the stored colours before the
// method returns.
void AppearanceState::onAmbientModeChange(AmbientMode mode) {
    _ambientMode = mode;
    if (_isAmbientActive()) {
        _startAmbientTheme(_currentPicture());
    } else {
        _dropAmbientResults();
        const std::optional<Json> stored = _storedColors();
        // No notification is needed in this branch, as the one below serves both.
        if (stored && _shouldResetColors(*stored)) setColors(*stored);
    }
    // Also when recolouring: the Appearance page shows the mode at once.
    _notify();
    _config.saveProperty("ambientMode", enumName(mode).toStdString());
}

void AppearanceState::onAmbientModeChange(const QString& mode) {
    if (const std::optional<AmbientMode> known = tryAmbientModeFromJson(mode)) onAmbientModeChange(*known);
    else _logger.warn(QStringLiteral("Unknown ambientMode: ") + mode);
}

// ---- font -------------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> AppearanceState::loadFont() {
    // The answer is not always an error: without a stored path it is a message that the default
    // font is in use, otherwise it is what changeFont answers.
    const std::optional<QString> path = _config.getOptionalString("fontPath");
    if (!path) {
        _logger.debug(QStringLiteral("Using default font: \"") + _fontFamily + QLatin1Char('"'), QStringLiteral("yellow"));
        co_return QStringLiteral("Using default font: \"") + _fontFamily + QLatin1Char('"');
    }
    _fontFamily = *path;
    auto changing = changeFont(*path);
    co_return co_await std::move(changing);
}

// Answers nullopt on success and the error text otherwise. The notification and the setting follow
// a successful load only, so a font that does not load never gets into the settings here.
QCoro::Task<std::optional<QString>> AppearanceState::changeFont(QString path) {
    const QPointer<AppearanceState> self(this);
    // The leading :: reaches the free function; without it the member loadFont would be found. The
    // path is passed twice and then given to _fontFamily, so the font goes by its path as the
    // family name.
    auto loading = ::loadFont(path, path);
    const std::optional<QString> error = co_await std::move(loading);
    if (error || !self) co_return error;
    _fontFamily = path;
    _notify();
    _config.saveProperty("fontPath", path.toStdString());
    co_return std::nullopt;
}

// Returns at once; the outcome comes later through fontChangeFinished.
void AppearanceState::changeFont(const QUrl& file) {
    startWithoutWaiting(_answerFontChange(pathOf(file)), QStringLiteral("changeFont"), _logger);
}

QCoro::Task<> AppearanceState::_answerFontChange(QString path) {
    const QPointer<AppearanceState> self(this);
    auto changing = changeFont(path);
    const std::optional<QString> error = co_await std::move(changing);
    // An empty string tells of success, anything else is the error text.
    if (self) Q_EMIT fontChangeFinished(error.value_or(QString()));
}

void AppearanceState::resetFont() {
    _fontFamily = QString::fromLatin1(defaultFontFamily);
    _config.saveProperty("fontPath", nullptr);
    _notify();
}

// ---- wallpaper, sizes, language ---------------------------------------------------------------

int AppearanceState::_overBgAlphaFor(int alpha) const { return _bgImagePath ? std::clamp(alpha, 10, 50) : 255; }

std::optional<QString> AppearanceState::changeBgImagePath(const QString& path) {
    // The name's ending decides, not the content. The \z anchors the match at the very end, so
    // cover.png.txt is refused, and a refusal leaves the present wallpaper in place.
    static const QRegularExpression pictureFile(QStringLiteral("\\.(png|jpg|jpeg)\\z"));
    if (!pictureFile.match(path).hasMatch()) {
        const QString error = QStringLiteral("File must have \"png\", \"jpg\", \"jpeg\" extension.");
        _logger.warn(error);
        return error;
    }
    _bgImagePath = path;
    // The path has to be set before this call, which depends on it. With a wallpaper the result is
    // _bgAlpha held within 10 to 50: 5 gives 10, 30 stays, 200 gives 50. Without one it is 255.
    _overBgAlpha = _overBgAlphaFor(_bgAlpha);
    _config.saveProperty("bgImagePath", path.toStdString());
    _notify();
    return std::nullopt;
}

// The form for a file picker's URL; an empty answer means that the wallpaper was accepted.
QString AppearanceState::changeBgImagePath(const QUrl& file) {
    return changeBgImagePath(pathOf(file)).value_or(QString());
}

void AppearanceState::resetBgImagePath() {
    _bgImagePath.reset();
    // The same value that _overBgAlphaFor gives when there is no wallpaper.
    _overBgAlpha = 255;
    _config.saveProperty("bgImagePath", nullptr);
    _notify();
}

// Out-of-range values are clamped, so 300 becomes 255 and -5 becomes 0. The clamped value is the
// one saved, so _loadSizes accepts it at the next start.
void AppearanceState::changeBgAlpha(int alpha) {
    _bgAlpha = std::clamp(alpha, 0, 255);
    _overBgAlpha = _overBgAlphaFor(_bgAlpha);
    _notify();
    _config.saveProperty("bgAlpha", _bgAlpha);
}

// Both radius setters ask here before they change a member, so what they save is finite and not
// negative, as _loadSizes demands when it reads the value back.
bool AppearanceState::_isRadius(const char* key, double value) const {
    // The settings file could not hold it (a non-finite number is written as null).
    if (std::isfinite(value) && value >= 0) return true;
    _logger.warn(QStringLiteral("Wrong ") + QLatin1String(key) + QStringLiteral(": ") + QString::number(value));
    return false;
}

void AppearanceState::changeThumbnailRadius(double value) {
    if (!_isRadius("thumbnailRadius", value)) return;
    _thumbnailRadius = value;
    _notify();
    _config.saveProperty("thumbnailRadius", value);
}

void AppearanceState::changeCoverRadius(double value) {
    if (!_isRadius("coverRadius", value)) return;
    _coverRadius = value;
    _notify();
    _config.saveProperty("coverRadius", value);
}

void AppearanceState::setLang(std::shared_ptr<const Lang> table) {
    if (!table) return;
    // Read before the table is moved away, which leaves the pointer empty.
    const std::string name = table->name.toStdString();
    // The new table is in place before the notifications below, so listeners fetch their texts in
    // the new language.
    setCurrentLang(std::move(table));
    _config.saveProperty("language", name);
    _notify();
    Q_EMIT langChanged();
}

// Any code other than "ru" chooses English.
void AppearanceState::setLang(const QString& code) {
    if (code == QLatin1String("ru")) setLang(std::make_shared<const RuLang>());
    else setLang(std::make_shared<const EnLang>());
}

// ---- derived colours --------------------------------------------------------------------------

bool AppearanceState::isDark(Argb color) {
    // 0.299 R + 0.587 G + 0.114 B < 128, in integers so that a grey of 128 is exactly on the line.
    return 299 * qRed(color) + 587 * qGreen(color) + 114 * qBlue(color) < 128'000;
}

// Mixes a colour with the counterpart from _getReverseThemeColor: t = 0 gives bg itself, t = 1 the
// counterpart. A channel that goes from 20 to 220 is 70 at t = 0.25, and alpha is mixed the same
// way. Keep t within 0 to 1, as beyond it a channel may leave 0 to 255 and the QColor would be
// invalid.
QColor AppearanceState::lerpBgColor(const QColor& bg, double t) {
    const Argb from = bg.rgba();
    const Argb to = _getReverseThemeColor(from);
    const auto channel = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
    return QColor(channel(qRed(from), qRed(to)), channel(qGreen(from), qGreen(to)), channel(qBlue(from), qBlue(to)),
                  channel(qAlpha(from), qAlpha(to)));
}

QColor AppearanceState::_tint(double t, bool overBgAlphaAlpha) const {
    QColor tint = lerpBgColor(t);
    // The mixed alpha is replaced here, so the tint is as opaque as the surfaces over the
    // wallpaper.
    if (overBgAlphaAlpha) tint.setAlpha(_overBgAlpha);
    return tint;
}

// A thin veil with an alpha of 9 out of 255, about 3.5 percent: white over a dark background,
// black over a light one.
QColor AppearanceState::hoverColor() const { return QColor::fromRgba(_isDarkBg() ? 0x09FFFFFF : 0x09000000); }

QColor AppearanceState::overBgColorWithAlpha() const {
    return withAlpha(color(ColorType::bg), _bgImagePath ? _overBgAlpha : 255);
}

QColor AppearanceState::bgColorOrTransparent() const {
    // With a wallpaper an alpha below 255 gives full transparency, not a partial one; 255 hides
    // the picture behind the plain colour.
    if (!_bgImagePath || _bgAlpha == 255) return QColor::fromRgba(color(ColorType::bg));
    return QColor::fromRgba(0x00000000);
}

std::pair<QColor, QColor> AppearanceState::getGradient(Argb color) {
    const QColor c = QColor::fromRgba(color).toHsl();
    const float l2 = std::clamp(c.lightnessF() - 0.075f, 0.05f, 1.0f);
    // The lighter stop may pass full lightness: it stays white then.
    const auto withLightness = [&c](float l) {
        return QColor::fromHslF(c.hslHueF(), c.hslSaturationF(), std::min(l, 1.0f), c.alphaF()).toRgb();
    };
    return {withLightness(l2 + 0.15f), withLightness(l2)};
}

QVariantList AppearanceState::bgGradient() const {
    const auto [lighter, darker] = getGradient(color(ColorType::bg));
    return {lighter, darker};
}
