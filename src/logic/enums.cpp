/*
 * Gives the header's name-lookup templates plain functions per enumeration, and stores AmbientMode
 * in JSON by name. Throwing lookups end in one shared helper that words the error; the `try` ones
 * return an empty optional instead.
 */
#include "logic/enums.h"

#include "logic/Exception.h"

void throwWrongName(const QString& prefix, const QString& text) {
    throw AppException(prefix + QLatin1Char('"') + text + QLatin1Char('"'));
}

PlayState playStateFromString(const QString& text) { return enumByName<PlayState>(text); }
std::optional<PlayState> tryPlayStateFromString(const QString& text) { return tryEnumByName<PlayState>(text); }

DownloadType downloadTypeFromString(const QString& text) { return enumByName<DownloadType>(text); }
std::optional<DownloadType> tryDownloadTypeFromString(const QString& text) {
    return tryEnumByName<DownloadType>(text);
}

AmbientMode ambientModeFromJson(const QString& text) { return enumByName<AmbientMode>(text); }
std::optional<AmbientMode> tryAmbientModeFromJson(const QString& text) { return tryEnumByName<AmbientMode>(text); }

IconName toIconName(const QString& text) {
    // Looks the name up itself instead of calling enumByName, whose error prefix is fixed to
    // "Wrong name ".
    if (auto v = tryEnumByName<IconName>(text)) return *v;
    throwWrongName(QStringLiteral("Wrong icon name "), text);
}

std::optional<IconName> tryToIconName(const QString& text) { return tryEnumByName<IconName>(text); }

std::optional<IconName> toIconNameOrNull(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    // Only an absent text gives none; a present but unknown one, even an empty string, throws.
    return toIconName(*text);
}

ListType toListType(const QString& text) {
    if (auto v = tryEnumByName<ListType>(text)) return *v;
    throwWrongName(QStringLiteral("Wrong type name "), text);
}

std::optional<ListType> tryToListType(const QString& text) { return tryEnumByName<ListType>(text); }

void to_json(Json& json, AmbientMode mode) { json = enumName(mode).toStdString(); }

void from_json(const Json& json, AmbientMode& mode) {
    if (!json.is_string()) {
        // Invalid UTF-8 is replaced, since a strict dump would throw its own error before the
        // AppException. The number 5 gives: Wrong name "5".
        const auto text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
        throwWrongName(QStringLiteral("Wrong name "), QString::fromStdString(text));
    }
    // An unknown name throws before the assignment, so `mode` keeps its earlier value.
    mode = ambientModeFromJson(QString::fromStdString(json.get<std::string>()));
}
