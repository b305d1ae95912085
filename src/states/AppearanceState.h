#pragma once

#include "logic/Config.h"
#include "logic/Debouncer.h"
#include "logic/Json.h"
#include "logic/Logger.h"
#include "logic/Tags.h"
#include "logic/ThemeColors.h"
#include "logic/enums.h"
#include "logic/lang/Lang.h"
#include "logic/materialColor.h"
#include "states/ColorType.h"
#include "states/ControlsSheetLink.h"

#include <QColor>
#include <QCoroTask>
#include <QObject>
#include <QUrl>
#include <QVariant>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class Playback;

// The observable state of the look: the five theme colours (and the tints derived from them), the
// ambient mode that takes colours from the current cover, the font, the text language, the
// wallpaper and its opacity, the corner radii and the base inset of page content. Everything but
// the ambient colours is loaded from the settings at start and written back on change.
class AppearanceState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor bgColor READ bgColor NOTIFY changed)
    Q_PROPERTY(QColor primaryColor READ primaryColor NOTIFY changed)
    Q_PROPERTY(QColor textColor READ textColor NOTIFY changed)
    Q_PROPERTY(QColor subtitleColor READ subtitleColor NOTIFY changed)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY changed)
    Q_PROPERTY(QVariantMap colors READ colorMap NOTIFY changed)
    Q_PROPERTY(QString ambientMode READ ambientModeName NOTIFY changed)
    Q_PROPERTY(QString fontFamily READ fontFamily NOTIFY changed)
    Q_PROPERTY(QString bgImagePath READ bgImagePathText NOTIFY changed)
    Q_PROPERTY(int bgAlpha READ bgAlpha NOTIFY changed)
    Q_PROPERTY(int overBgAlpha READ overBgAlpha NOTIFY changed)
    Q_PROPERTY(double thumbnailRadius READ thumbnailRadius NOTIFY changed)
    Q_PROPERTY(double coverRadius READ coverRadius NOTIFY changed)
    Q_PROPERTY(double contentPaddingBaseHor READ contentPaddingBaseHor NOTIFY changed)
    Q_PROPERTY(QColor overBgColorWithAlpha READ overBgColorWithAlpha NOTIFY changed)
    Q_PROPERTY(QColor bgColorOrTransparent READ bgColorOrTransparent NOTIFY changed)
    Q_PROPERTY(QColor hoverColor READ hoverColor NOTIFY changed)
    Q_PROPERTY(QColor focusColor READ focusColor NOTIFY changed)
    Q_PROPERTY(QColor focusSuggestionColor READ focusSuggestionColor NOTIFY changed)
    Q_PROPERTY(QColor chosenTabColor READ chosenTabColor NOTIFY changed)
    Q_PROPERTY(QColor buttonColor READ buttonColor NOTIFY changed)
    Q_PROPERTY(QColor separatorColor READ separatorColor NOTIFY changed)
    Q_PROPERTY(QColor inactiveTrackColor READ inactiveTrackColor NOTIFY changed)
    Q_PROPERTY(QColor queueBtnColor READ queueBtnColor NOTIFY changed)
    // The background moved toward its reverse colour by t (lerpBgColor): tint07 by 0.07. A binding to
    // one follows the background.
    Q_PROPERTY(QColor tint02 READ tint02 NOTIFY changed)
    Q_PROPERTY(QColor tint03 READ tint03 NOTIFY changed)
    Q_PROPERTY(QColor tint04 READ tint04 NOTIFY changed)
    Q_PROPERTY(QColor tint05 READ tint05 NOTIFY changed)
    Q_PROPERTY(QColor tint06 READ tint06 NOTIFY changed)
    Q_PROPERTY(QColor tint07 READ tint07 NOTIFY changed)
    Q_PROPERTY(QColor tint08 READ tint08 NOTIFY changed)
    Q_PROPERTY(QColor tint10 READ tint10 NOTIFY changed)
    Q_PROPERTY(QColor tint12 READ tint12 NOTIFY changed)
    Q_PROPERTY(QColor tint15 READ tint15 NOTIFY changed)
    Q_PROPERTY(QColor tint20 READ tint20 NOTIFY changed)
    Q_PROPERTY(QColor tint40 READ tint40 NOTIFY changed)
    Q_PROPERTY(QColor tint60 READ tint60 NOTIFY changed)
    // getGradient of the background colour: the lighter colour, then the darker one.
    Q_PROPERTY(QVariantList bgGradient READ bgGradient NOTIFY changed)
    Q_PROPERTY(QString langCode READ langCode NOTIFY changed)
    Q_PROPERTY(QVariant customPalette READ customPalette NOTIFY changed)
    Q_PROPERTY(QVariantList builtInPalettes READ builtInPalettes CONSTANT)

public:
    using Argb = material::Argb;
    using Colors = std::array<Argb, 5>; // indexed by ColorType
    // Derives the scheme colours of a cover's bytes off the user-interface thread; none when the
    // bytes are no usable picture.
    using SchemeDeriver = std::function<QCoro::Task<std::optional<material::SchemeColors>>(QByteArray)>;

    static constexpr Colors defaultColors{DraculaLikeThemeColors.bg, DraculaLikeThemeColors.primary,
                                          DraculaLikeThemeColors.text, DraculaLikeThemeColors.subtitle,
                                          DraculaLikeThemeColors.accent};
    // The ambient colours of a track without a usable picture: primary, then bg.
    static constexpr std::pair<Argb, Argb> noPictureColors{0xFFFFFFFF, 0xFF303030};
    static constexpr int defaultBgAlpha = 204;
    static constexpr double defaultThumbnailRadius = 4.0;
    static constexpr double defaultCoverRadius = 10.0;
    static constexpr const char* defaultFontFamily = "Roboto";

    // The derivation on the thread pool, through material::schemeColorsFromCover.
    static QCoro::Task<std::optional<material::SchemeColors>> deriveOnWorker(QByteArray bytes);

    AppearanceState(Config& config, ControlsSheetLink& appState, Playback& playback,
                    SchemeDeriver deriver = deriveOnWorker, QObject* parent = nullptr);

    // Colours and palettes.
    Argb color(ColorType type) const { return _colors[size_t(type)]; }
    const Colors& colors() const { return _colors; }
    void changeTheme(const ThemeColors& palette);
    void changeColor_n(ColorType type, Argb color);
    Q_INVOKABLE bool saveColors();
    void setColors(const Json& stored);
    Q_INVOKABLE bool saveCustomPalette();
    std::optional<CustomThemeColors> getCustomTheme() const;

    AmbientMode ambientMode() const { return _ambientMode; }
    void onAmbientModeChange(AmbientMode mode);
    void onMusicItemChange(int index);
    void onSheetControlsToggle(OpenDegree degree);

    // Font.
    QString fontFamily() const { return _fontFamily; }
    QCoro::Task<std::optional<QString>> loadFont();
    QCoro::Task<std::optional<QString>> changeFont(QString path);
    Q_INVOKABLE void resetFont();

    // Wallpaper, sizes, language.
    const std::optional<QString>& bgImagePath() const { return _bgImagePath; }
    int bgAlpha() const { return _bgAlpha; }
    int overBgAlpha() const { return _overBgAlpha; }
    double thumbnailRadius() const { return _thumbnailRadius; }
    double coverRadius() const { return _coverRadius; }
    double contentPaddingBaseHor() const { return _contentPaddingBaseHor; }
    std::optional<QString> changeBgImagePath(const QString& path);
    Q_INVOKABLE void resetBgImagePath();
    Q_INVOKABLE void changeBgAlpha(int alpha);
    // A negative or non-finite radius is refused (logged).
    Q_INVOKABLE void changeThumbnailRadius(double value);
    Q_INVOKABLE void changeCoverRadius(double value);
    void setLang(std::shared_ptr<const Lang> table);

    // The same setters for the Appearance and Settings pages: colour roles by their ColorType
    // name, palettes as maps from role name to colour (the form of builtInPalettes and
    // customPalette), files as the URLs the file pickers answer. A value that names nothing
    // changes nothing and is logged.
    Q_INVOKABLE void changeColor_n(const QString& role, const QColor& color);
    Q_INVOKABLE void changeTheme(const QVariantMap& palette);
    Q_INVOKABLE void onAmbientModeChange(const QString& mode);
    // Answers through fontChangeFinished.
    Q_INVOKABLE void changeFont(const QUrl& file);
    // The error text, "" when the picture was taken.
    Q_INVOKABLE QString changeBgImagePath(const QUrl& file);
    // By language code: "ru" selects the Russian table, any other code the English one.
    Q_INVOKABLE void setLang(const QString& code);
    QString langCode() const { return lang().code; }
    // The five colours as a map from role name to colour.
    QVariantMap colorMap() const;
    // The stored custom palette as a map from role name to colour; null without a usable one.
    QVariant customPalette() const;
    // The built-in palettes in the order the Appearance page offers them.
    static QVariantList builtInPalettes();

    // Derived colours.
    // The background moved by t toward its reverse colour (white over a dark one, black over a
    // light one).
    QColor lerpBgColor(double t) const { return lerpBgColor(bgColor(), t); }
    // The same of a given background.
    static QColor lerpBgColor(const QColor& bg, double t);
    QColor tint02() const { return lerpBgColor(0.02); }
    QColor tint03() const { return lerpBgColor(0.03); }
    QColor tint04() const { return lerpBgColor(0.04); }
    QColor tint05() const { return lerpBgColor(0.05); }
    QColor tint06() const { return lerpBgColor(0.06); }
    QColor tint07() const { return lerpBgColor(0.07); }
    QColor tint08() const { return lerpBgColor(0.08); }
    QColor tint10() const { return lerpBgColor(0.1); }
    QColor tint12() const { return lerpBgColor(0.12); }
    QColor tint15() const { return lerpBgColor(0.15); }
    QColor tint20() const { return lerpBgColor(0.2); }
    QColor tint40() const { return lerpBgColor(0.4); }
    QColor tint60() const { return lerpBgColor(0.6); }
    static bool isDark(Argb color);
    QColor overBgColorWithAlpha() const;
    QColor bgColorOrTransparent() const;
    QColor hoverColor() const;
    QColor focusColor() const { return _tint(0.08, true); }
    QColor focusSuggestionColor() const { return _tint(0.12, true); }
    QColor chosenTabColor() const { return _tint(0.05, true); }
    QColor buttonColor() const { return _tint(0.08, false); }
    QColor separatorColor() const { return _tint(0.1, false); }
    QColor inactiveTrackColor() const { return _tint(0.15, false); }
    QColor queueBtnColor() const { return _tint(0.035, false); }
    // The two stops of the player's background gradient, lighter first.
    static std::pair<QColor, QColor> getGradient(Argb color);
    QVariantList bgGradient() const;

Q_SIGNALS:
    void changed();
    // A new text table is current: texts that other states hand out are in the new language.
    void langChanged();
    // The answer of changeFont(QUrl): the error text, "" when the font was loaded.
    void fontChangeFinished(const QString& error);

private:
    QColor bgColor() const { return QColor::fromRgba(color(ColorType::bg)); }
    QColor primaryColor() const { return QColor::fromRgba(color(ColorType::primary)); }
    QColor textColor() const { return QColor::fromRgba(color(ColorType::text)); }
    QColor subtitleColor() const { return QColor::fromRgba(color(ColorType::subtitle)); }
    QColor accentColor() const { return QColor::fromRgba(color(ColorType::accent)); }
    QString ambientModeName() const { return enumName(_ambientMode); }
    QString bgImagePathText() const { return _bgImagePath.value_or(QString()); }

    void _notify() { Q_EMIT changed(); }
    std::optional<Json> _getPropWithWarn(const std::string& key) const;
    // The stored "colors"; none when absent (or null).
    std::optional<Json> _storedColors() const;
    void _setLang();
    QCoro::Task<> _answerFontChange(QString path);
    bool _isRadius(const char* key, double value) const;
    void _loadSizes();
    // The stored map over the default colours: a role it lacks or holds badly keeps its default.
    // Throws AppException when the map is not an object.
    Colors _colorsFromJson(const Json& stored) const;
    // What saving writes: cover-derived colours are never stored, their roles keep the stored
    // colours (the defaults without any).
    Colors _colorsToStore() const;
    bool _shouldResetColors(const Json& stored) const;
    bool _isDarkBg() const { return isDark(color(ColorType::bg)); }
    static Argb _getReverseThemeColor(Argb bg) { return isDark(bg) ? 0xFFFFFFFF : 0xFF000000; }
    QColor _tint(double t, bool overBgAlphaAlpha) const;
    int _overBgAlphaFor(int alpha) const;
    bool _isSheetOpened() const { return _appState.controlsSheetDegree() == OpenDegree::opened; }
    bool _isAmbientActive() const;
    std::optional<PictureTag> _currentPicture() const;
    // Starts a recolouring from the picture without waiting.
    void _startAmbientTheme(std::optional<PictureTag> picture);
    // Drops the recolourings still running: their results no longer apply.
    void _dropAmbientResults() { ++_ambientRequest; }
    QCoro::Task<std::pair<Argb, Argb>> _getPrimaryAndBackgroundColors(std::optional<PictureTag> picture);
    QCoro::Task<> _setAmbientTheme_n(std::optional<PictureTag> picture);

    Config& _config;
    Colors _colors = defaultColors;
    // The roles whose colour came from the current cover, by ColorType.
    std::array<bool, 5> _ambientRoles{};
    AmbientMode _ambientMode = AmbientMode::off;
    QString _fontFamily = QString::fromLatin1(defaultFontFamily);
    std::optional<QString> _bgImagePath;
    int _bgAlpha = defaultBgAlpha;
    int _overBgAlpha = 50; // bgAlpha clamped to 10..50 with a wallpaper, 255 without one
    double _thumbnailRadius = defaultThumbnailRadius;
    double _coverRadius = defaultCoverRadius;
    double _contentPaddingBaseHor = 0.0;
    ControlsSheetLink& _appState;
    Playback& _playback;
    SchemeDeriver _deriver;
    // Delays the recolouring after a change of the current track; a newer change replaces it.
    Debouncer _ambientDebouncer{std::chrono::milliseconds(300)};
    // Numbers the recolourings: only the newest one's result is applied.
    quint64 _ambientRequest = 0;
    mutable Logger _logger{QStringLiteral("🌺 AppearanceState: ")};
};
