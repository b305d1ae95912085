/*
 * Runs a lyrics plugin's script by sending it short pieces of JavaScript through the proxy, and
 * turns the JSON it answers into a LyricsObj. getLyricsAsync builds the code from the track, waits
 * for the answer and leaves all checking of its shape to lyricsFromJson.
 */
#include "logic/plugins/LyricsPlugin.h"

#include "logic/Exception.h"
#include "logic/plugins/JsText.h"

namespace {
// Snippets carry the track only as a literal, never pasted as text.
QString initCode(const QString& jsName) { return QStringLiteral("// js\nawait %1.initAsync();\nreturn null;").arg(jsName); }
QString lyricsCode(const QString& jsName, const MusicItem& track) {
    return QStringLiteral("// js\nreturn await %1.getLyricsAsync(%2);").arg(jsName, jsLiteral(track.toJson()));
}
} // namespace

LyricsPlugin::LyricsPlugin(QString jsName, std::shared_ptr<DartJsProxy> proxy)
    : _jsName(std::move(jsName)), _proxy(std::move(proxy)) {}

QCoro::Task<> LyricsPlugin::afterPluginLoaded() {
    // The coroutine holds its own reference to the proxy and touches no member after the wait, so
    // the plugin object may go away meanwhile.
    const auto proxy = _proxy;
    auto running = proxy->runCodeInAsyncFunc(initCode(_jsName));
    co_await std::move(running);
}

QCoro::Task<std::optional<LyricsObj>> LyricsPlugin::getLyricsAsync(MusicItemPtr musicItem) {
    const auto proxy = _proxy;
    auto running = proxy->runCodeInAsyncFunc(lyricsCode(_jsName, *musicItem));
    const Json answer = co_await std::move(running);
    co_return lyricsFromJson(answer);
}

size_t qHash(const LyricsObj& lyrics, size_t seed) noexcept {
    // Hashing has_value() too keeps a missing description apart from an empty one, as operator==
    // does.
    return qHashMulti(seed, lyrics.text, lyrics.isSynced, lyrics.descr.has_value(), lyrics.descr.value_or(QString()));
}

std::optional<LyricsObj> lyricsFromJson(const Json& answer) {
    if (answer.is_null()) return std::nullopt;
    if (!answer.is_object()) throw AppException(QStringLiteral("The lyrics are not a map: ") +
                                                QString::fromStdString(answer.dump(-1, ' ', false, Json::error_handler_t::replace)));
    const auto text = answer.find("text");
    if (text == answer.end() || !text->is_string()) throw AppException(QStringLiteral("The lyrics' \"text\" is not a text"));
    const auto isSynced = answer.find("isSynced");
    if (isSynced == answer.end() || !isSynced->is_boolean())
        throw AppException(QStringLiteral("The lyrics' \"isSynced\" is not a boolean"));
    LyricsObj lyrics{textOf(*text, QStringLiteral("text")), isSynced->get<bool>(), std::nullopt};
    const auto descr = answer.find("descr");
    // A missing "descr" and a null one both mean none; an empty text stays a present description.
    // Other keys are ignored.
    if (descr != answer.end() && !descr->is_null()) {
        if (!descr->is_string()) throw AppException(QStringLiteral("The lyrics' \"descr\" is not a text"));
        lyrics.descr = textOf(*descr, QStringLiteral("descr"));
    }
    return lyrics;
}
