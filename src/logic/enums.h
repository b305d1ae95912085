#pragma once

#include "logic/Json.h"

#include <QString>

#include <array>
#include <optional>
#include <string_view>

// The enumerations several subsystems share. Where code compares values by position (PlayState,
// RepeatState, NavType, Pages, NetworkError, SyncNotify, KeyEventType) the order is part of the
// contract: never reorder. Names are what plugins, settings and key-mapping files exchange.

enum class PlayState { playing, pause, idle, notReady, loading, endOfQueue };
enum class RepeatState { norepeat, repeatOne, repeatAll };
enum class NavType { tabs, searchTabs, none };
enum class Pages { settings, appearance, sync, plugins, source };
enum class NetworkError { none, noIp, networkUnreachable, badActivation };
enum class SyncNotify { start, finish, setText, setProgress, addError };
enum class KeyEventType { down, up, repeat };
enum class ListType { tracklist, grouplist };
enum class DownloadType { play, download };
enum class AmbientMode { off, playback, all };
enum class IconName {
    plus, chevron_right, clear, playlist, trash_can, artist, minus, remove, download, shuffle, house,
    vinyl_record, pencil, music_note, music_notes, heart, thumbs_up, thumbs_down, dots_three_vertical,
    dots_three_horizontal
};
enum class KeyboardAction {
    toggle_playback, play_prev, play_next, shuffle, toggle_repeat, show_current_item_dialog, choose,
    focus_up, focus_down, to_bottom, to_top, focus_left_pane, focus_right_pane, to_prev_tab, to_next_tab,
    back, show_item_dialog, focus_search, unfocus, prev_suggestion, next_suggestion
};
enum class SortBy { titleAsc, titleDesc, durationAsc, durationDesc };
enum class OpenDegree { closed, middle, opened };
enum class PageDescrType { music, controls, webView };

// Name tables, indexed by the value's position.
template <class E> struct EnumInfo;

#define CORVANE_ENUM_INFO(E, ...)                                                                    \
    template <> struct EnumInfo<E> {                                                                 \
        static constexpr std::string_view typeName = #E;                                             \
        static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__});                \
    };

CORVANE_ENUM_INFO(PlayState, "playing", "pause", "idle", "notReady", "loading", "endOfQueue")
CORVANE_ENUM_INFO(RepeatState, "norepeat", "repeatOne", "repeatAll")
CORVANE_ENUM_INFO(NavType, "tabs", "searchTabs", "none")
CORVANE_ENUM_INFO(Pages, "settings", "appearance", "sync", "plugins", "source")
CORVANE_ENUM_INFO(NetworkError, "none", "noIp", "networkUnreachable", "badActivation")
CORVANE_ENUM_INFO(SyncNotify, "start", "finish", "setText", "setProgress", "addError")
CORVANE_ENUM_INFO(KeyEventType, "down", "up", "repeat")
CORVANE_ENUM_INFO(ListType, "tracklist", "grouplist")
CORVANE_ENUM_INFO(DownloadType, "play", "download")
CORVANE_ENUM_INFO(AmbientMode, "off", "playback", "all")
CORVANE_ENUM_INFO(IconName, "plus", "chevron_right", "clear", "playlist", "trash_can", "artist", "minus",
                  "remove", "download", "shuffle", "house", "vinyl_record", "pencil", "music_note",
                  "music_notes", "heart", "thumbs_up", "thumbs_down", "dots_three_vertical",
                  "dots_three_horizontal")
CORVANE_ENUM_INFO(KeyboardAction, "toggle_playback", "play_prev", "play_next", "shuffle", "toggle_repeat",
                  "show_current_item_dialog", "choose", "focus_up", "focus_down", "to_bottom", "to_top",
                  "focus_left_pane", "focus_right_pane", "to_prev_tab", "to_next_tab", "back",
                  "show_item_dialog", "focus_search", "unfocus", "prev_suggestion", "next_suggestion")
CORVANE_ENUM_INFO(SortBy, "titleAsc", "titleDesc", "durationAsc", "durationDesc")
CORVANE_ENUM_INFO(OpenDegree, "closed", "middle", "opened")
CORVANE_ENUM_INFO(PageDescrType, "music", "controls", "webView")

#undef CORVANE_ENUM_INFO

template <class E> constexpr int enumCount() { return int(EnumInfo<E>::names.size()); }

// The value's own name ("playing").
template <class E> QString enumName(E value) {
    const std::string_view n = EnumInfo<E>::names.at(std::size_t(value));
    return QString::fromLatin1(n.data(), qsizetype(n.size()));
}

// The log form: the enumeration's name, a point and the value's name ("PlayState.playing").
template <class E> QString enumToString(E value) {
    const std::string_view t = EnumInfo<E>::typeName;
    return QString::fromLatin1(t.data(), qsizetype(t.size())) + QLatin1Char('.') + enumName(value);
}

// The value whose name equals the text exactly (case counts); none otherwise. Never throws: use it
// wherever the text comes from outside (plugins, files, the network).
template <class E> std::optional<E> tryEnumByName(const QString& text) {
    const auto& names = EnumInfo<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (text == QLatin1String(names[i].data(), qsizetype(names[i].size()))) return E(i);
    }
    return std::nullopt;
}

// Throws AppException with the prefix, then the text in double quotes.
[[noreturn]] void throwWrongName(const QString& prefix, const QString& text);

// The standard lookup: throws AppException "Wrong name \"<text>\"" when no value has that name.
template <class E> E enumByName(const QString& text) {
    if (auto v = tryEnumByName<E>(text)) return *v;
    throwWrongName(QStringLiteral("Wrong name "), text);
}

// Named lookups. The throwing ones fail with the exact texts callers and scripts see; each has a
// non-throwing twin for boundaries.
PlayState playStateFromString(const QString& text);
std::optional<PlayState> tryPlayStateFromString(const QString& text);
DownloadType downloadTypeFromString(const QString& text);
std::optional<DownloadType> tryDownloadTypeFromString(const QString& text);
AmbientMode ambientModeFromJson(const QString& text);
std::optional<AmbientMode> tryAmbientModeFromJson(const QString& text);

// "Wrong icon name \"<text>\"" on failure.
IconName toIconName(const QString& text);
std::optional<IconName> tryToIconName(const QString& text);
// None for none; otherwise toIconName (and so throws on an unknown name).
std::optional<IconName> toIconNameOrNull(const std::optional<QString>& text);

// The list type of a plugin section: "Wrong type name \"<text>\"" on failure.
ListType toListType(const QString& text);
std::optional<ListType> tryToListType(const QString& text);

// AmbientMode is stored under "ambientMode" as its name.
void to_json(Json& json, AmbientMode mode);
void from_json(const Json& json, AmbientMode& mode);
