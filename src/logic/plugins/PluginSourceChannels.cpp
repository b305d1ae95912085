/*
 * Answers the messages a plugin's script sends to read or change its source's pages and settings,
 * the playback queue, downloads and menus. initAsync walks the table and PS registers each entry
 * on the script proxy; an incoming message then locks the source, runs the handler on it and
 * returns either a value or a task that yields one. Short handlers do their work inside the table,
 * longer ones call the member functions below it. Traffic also runs the other way: event
 * listeners, menu taps and download callbacks run code in the script through the same proxy.
 * Callbacks that may outlive the source or the proxy hold them weakly and do nothing, or throw,
 * once they are gone.
 */
#include "logic/plugins/PluginSource.h"

// The "PS." channels a plugin's script calls on its music source: the table and its handlers.

#include "logic/Exception.h"
#include "logic/MusicItem.h"
#include "logic/async.h"
#include "logic/files.h"
#include "logic/fs/download_funcs.h"
#include "logic/playback/Playback.h"
#include "logic/plugins/JsText.h"
#include "logic/plugins/PluginSavePath.h"
#include "logic/plugins/PluginSourceShared.h"
#include "logic/plugins/pluginArgs.h"
#include "logic/utils.h"
#include "logic/utils_host.h"
#include "logic/webFileCache.h"
#include "states/DownloadsState.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>

#include <limits>

using namespace pluginArgs;
using namespace pluginSourceShared;

namespace {
// Holds the source until an asynchronous answer is complete. A coroutine's by-value parameters
// live in its frame, so self is released only when this frame goes, after the task has finished or
// thrown. Without it, a handler that suspended with a plain reference to the source could resume
// on a destroyed object.
QCoro::Task<Json> keepAlive(std::shared_ptr<PluginSource> self, QCoro::Task<Json> task) {
    // The task is awaited from the frame's own copy; an exception in it passes through here to the
    // script's call.
    Json result = co_await std::move(task);
    (void)self;
    co_return result;
}

// Runs the script callback behind one menu entry. The strings and the shared proxy are taken by
// value, so they survive the wait even if the menu entry that started it is destroyed. The source
// is checked once, at the start: a run already under way goes on if the source disappears, because
// from there only the proxy is used.
QCoro::Task<> runAction(std::weak_ptr<PluginSource> weak, std::shared_ptr<DartJsProxy> proxy, QString pool, QString name) {
    if (weak.expired()) co_return;
    detachedLogger().log(QStringLiteral("Calling dialog func"));
    // jsLiteral turns both names into script literals, so a quote inside a name cannot end the
    // string early. The trailing () calls the function that get returns.
    auto running = proxy->runCodeInAsyncFunc(jsHead + QStringLiteral("await velmora._poolManager.getPool(%1).get(%2)();")
                                                          .arg(jsLiteral(pool), jsLiteral(name)));
    co_await std::move(running);
}

// Turns a playback action without a result into an answer the script can await: null arrives only
// after the action is done. An exception from the action is passed on, not changed into null.
QCoro::Task<Json> nullAfter(QCoro::Task<> task) {
    co_await std::move(task);
    co_return Json(nullptr);
}

// A chunk that feeds nothing is answered ByteStreamPlay::refused, such a flush false.
QCoro::Task<Json> pushAnswer(Playback& playback, QByteArray bytes, int plugin) {
    auto pushing = playback.pushBufferAsync(std::move(bytes), plugin);
    co_return Json(co_await std::move(pushing));
}

// A flush that succeeds answers null, not true, so the script has to compare with false to notice
// one that was refused.
QCoro::Task<Json> flushAnswer(Playback& playback, int plugin) {
    // The serial belongs to the script's proxy, not to the plugin's name, and _setPlayerSource
    // opens the byte stream with the same number.
    auto flushing = playback.flushBuffersAsync(plugin);
    co_return co_await std::move(flushing) ? Json(nullptr) : Json(false);
}
} // namespace

// Wraps statements in a lambda with the Handler signature; the body must return something that
// converts to ChannelResult. The body is a single macro argument, so a comma in it has to stand
// inside round parentheses: braces and square brackets do not protect it. Json{a, b} works within
// push_back(...), but would split the argument if it stood alone. The lambda captures nothing, so
// the source has to come in as s.
#define SYNC(body) [](PluginSource& s, Json arg) -> ChannelResult { (void)s; (void)arg; body }
// For handlers that are one expression yielding a task. The lambda returns while that task may
// still be waiting, so the task must not refer to the lambda's arg; that is why arg is moved or
// read out into the call.
#define ASYNC(call) [](PluginSource& s, Json arg) -> ChannelResult { (void)arg; return call; }
// The table is built on the first call and then shared by all sources, which works because the
// handlers keep no state and get their source with each message. The returned reference stays
// valid for the rest of the program, so callers may hold it across a co_await.
const std::vector<std::pair<QString, PluginSource::Handler>>& PluginSource::channelTable() {
    // Page ids are the stack name and the page's position. With two pages on stack "main", a push
    // creates "main.2", while setting the last page removes "main.1" and creates "main.1" again.
    // The position is taken before the removal, since the size is one less afterwards. Upper
    // bounds given to indexOf are inclusive: reading a track allows up to size - 1, but inserting,
    // and both ends of a removed range, allow size itself, which means the end of the queue.
    static const std::vector<std::pair<QString, Handler>> table{
        {QStringLiteral("initPageStacksAsync"), SYNC(
            // A stack made again starts empty; the pages it held leave it, each with its pool.
            for (const QString& name : textsOf(arg, QStringLiteral("names"))) _clearWithDestructors(s._pageStacks[name]);
            return Json(nullptr);)},
        {QStringLiteral("tabs_getAsync"), SYNC(Json list = Json::array(); for (const auto& tab : s._tabs) list.push_back(Json{jsonText(tab.label), tab.icon ? jsonText(enumName(*tab.icon)) : Json(nullptr)}); return list;)},
        {QStringLiteral("tabs_setAsync"), SYNC(s._tabs = s._tabsFromJson(arg); return Json(nullptr);)},
        {QStringLiteral("currSearchTabIdx_getAsync"), SYNC(return Json(s._currSearchTabIdx);)},
        {QStringLiteral("currSearchTabIdx_setAsync"), SYNC(s._currSearchTabIdx = int(integerOf(arg, QStringLiteral("index"))); return Json(nullptr);)},
        {QStringLiteral("searchTabs_getAsync"), SYNC(Json list = Json::array(); for (const auto& t : s._searchTabs) list.push_back(jsonText(t)); return list;)},
        {QStringLiteral("searchTabs_setAsync"), SYNC(s._searchTabs = textsOf(arg, QStringLiteral("searchTabs")); return Json(nullptr);)},
        {QStringLiteral("currTabIdx_getAsync"), SYNC(return Json(s._currTabIdx);)},
        {QStringLiteral("currTabIdx_setAsync"), SYNC(s._currTabIdx = int(integerOf(arg, QStringLiteral("index"))); return Json(nullptr);)},
        {QStringLiteral("currPageStackName_getAsync"), SYNC(return jsonText(s._currPageStackName);)},
        {QStringLiteral("currPageStackName_setAsync"), SYNC(s._currPageStackName = textOf(arg, QStringLiteral("name")); return Json(nullptr);)},
        {QStringLiteral("currPageStack.length_getAsync"), SYNC(return Json(s._currPageStack().size());)},
        {QStringLiteral("currPageStack.last_getAsync"), SYNC(const Json page = s._topPage()->toJson(); s._logger.blue(QStringLiteral("page: ") + jsonForLog(page)); return page;)},
        {QStringLiteral("currPageStack.last_setAsync"), SYNC(
            if (s._pageStacks.find(s._currPageStackName) == s._pageStacks.end()) throw AppException(QStringLiteral("Wrong page stack name \"%1\"").arg(s._currPageStackName));
            auto& stack = s._currPageStack();
            if (stack.isEmpty()) throw AppException(QStringLiteral("The page stack \"%1\" is empty").arg(s._currPageStackName));
            const QString id = s._currPageStackName + QLatin1Char('.') + QString::number(stack.size() - 1);
            _removeLastWithDestructor(stack);
            auto page = s.pageDescrFromMap(arg, id);
            s._currPageStack().append(page);
            return Json(nullptr);)},
        {QStringLiteral("currPageStack.pushAsync"), SYNC(
            // A push onto a stack that does not exist would be lost: refuse it.
            if (s._pageStacks.find(s._currPageStackName) == s._pageStacks.end()) throw AppException(QStringLiteral("Wrong page stack name \"%1\"").arg(s._currPageStackName));
            const QString id = s._currPageStackName + QLatin1Char('.') + QString::number(s._currPageStack().size());
            auto page = s.pageDescrFromMap(arg, id);
            s._currPageStack().append(page);
            return Json(nullptr);)},
        {QStringLiteral("currPageStack.popAsync"), SYNC(return Json(!s.back());)},
        {QStringLiteral("currMusicPage.title_getAsync"), SYNC(return jsonText(s._currMusicPage()->title);)},
        {QStringLiteral("currMusicPage.title_setAsync"), SYNC(s._currMusicPage()->title = shownTextOf(arg, QStringLiteral("title")); return Json(nullptr);)},
        {QStringLiteral("currMusicPage.sectionlist_getAsync"), SYNC(Json list = Json::array(); for (const auto& section : s._currMusicPage()->sectionlist) list.push_back(section->toJson()); return list;)},
        {QStringLiteral("currMusicPage.sectionlist_setAsync"), SYNC(auto page = s._currMusicPage(); page->sectionlist = s.sectionDescrJsListToDart(arg); return Json(nullptr);)},
        {QStringLiteral("currMusicPage.header_getAsync"), SYNC(auto page = s._currMusicPage(); return page->wrapper ? page->wrapper->toJson() : Json(nullptr);)},
        {QStringLiteral("currMusicPage.header_setAsync"), SYNC(auto page = s._currMusicPage(); if (!arg.is_object()) throw AppException(QStringLiteral("The header must be an object")); page->wrapper = s._pageHeaderFromObj(arg); return Json(nullptr);)},
        {QStringLiteral("currMusicPage.actionBtn_getAsync"), SYNC(auto page = s._currMusicPage(); return page->actionBtnDescr ? page->actionBtnDescr->toJson() : Json(nullptr);)},
        {QStringLiteral("currMusicPage.actionBtn_setAsync"), SYNC(auto page = s._currMusicPage(); if (!arg.is_object()) throw AppException(QStringLiteral("The button must be an object")); page->actionBtnDescr = s._actionBtnFromObj(arg); return Json(nullptr);)},
        {QStringLiteral("currMusicPage.attrs_getAsync"), SYNC(const Json attrs = s._topPage()->attrs; s._logger.log(QStringLiteral("attrs_getAsync: ") + jsonForLog(attrs)); return attrs;)},
        {QStringLiteral("currMusicPage.props_getAsync"), SYNC(const Json props = s._topPage()->props; s._logger.warn(QStringLiteral("calling props_getAsync: ") + jsonForLog(props)); return props;)},
        {QStringLiteral("currMusicPage.props_setAsync"), SYNC(if (!arg.is_object()) throw AppException(QStringLiteral("The properties must be an object")); s._topPage()->props = arg; return Json(nullptr);)},
        {QStringLiteral("currPage.typeAsync"), SYNC(return jsonText(enumName(s._topPage()->type()));)},
        {QStringLiteral("currPage.IdAsync"), SYNC(return jsonText(s.currPageId());)},
        {QStringLiteral("playback.playByIdxAsync"), ASYNC(nullAfter(s._env.playback.playByIdx_n(indexOf(arg, QStringLiteral("index"), 0, s._env.playback.queue().items.size() - 1))))},
        {QStringLiteral("playback.stopWithAsync"), ASYNC(nullAfter(s._env.playback.stopWith_n(playStateFromString(textOf(arg, QStringLiteral("state"))))))},
        {QStringLiteral("playback.resumeAsync"), ASYNC(nullAfter(s._env.playback.resume()))},
        {QStringLiteral("playback.pauseAsync"), ASYNC(nullAfter(s._env.playback.pause()))},
        {QStringLiteral("playback.setUrlSourceAsync"), SYNC(
            auto track = s._miJsToDart(arg);
            if (!track->url()) throw AppException(QStringLiteral("The track has no \"url\""));
            return s._setPlayerSource(track, false);)},
        {QStringLiteral("playback.setByteStreamSourceAsync"), SYNC(return s._setPlayerSource(s._miJsToDart(arg), true);)},
        {QStringLiteral("playback.pushBufferAsync"), ASYNC(pushAnswer(s._env.playback, bytesOf(arg), s._proxy->serial()))},
        {QStringLiteral("playback.flushBuffersAsync"), ASYNC(flushAnswer(s._env.playback, s._proxy->serial()))},
        {QStringLiteral("playback.setPositionAsync"), SYNC(s._env.playback.setPosition(integerOf(fieldOf(arg, "milliseconds"), QStringLiteral("milliseconds"), 0, std::numeric_limits<qint64>::max())); return Json(nullptr);)},
        {QStringLiteral("playback.addEventListener_counterUpdate"), SYNC(
            const std::weak_ptr<PluginSource> weak = s.weak_from_this();
            s._connections.push_back(QObject::connect(&s._env.playback, &Playback::positionChanged, [weak](qint64 ms) {
                // The connection has no context object, so Qt does not end it when the source is
                // destroyed. Capturing weakly lets a late signal do nothing, and keeps the
                // connection from holding the source alive.
                if (const auto self = weak.lock()) self->_onCounterUpdate(ms);
            }));
            return Json(nullptr);)},
        {QStringLiteral("queue.insertAllAsync"), SYNC(
            auto& queue = s._env.playback.editQueue();
            const int index = indexOf(fieldOf(arg, "index"), QStringLiteral("index"), 0, queue.items.size());
            MusicItemList tracks;
            for (const auto& item : s.miJsListToDart(fieldOf(arg, "list"))) tracks.append(std::static_pointer_cast<MusicItem>(item));
            queue.insertAll(index, tracks);
            return Json(nullptr);)},
        {QStringLiteral("queue.addAllAsync"), SYNC(
            MusicItemList tracks;
            for (const auto& item : s.miJsListToDart(arg)) tracks.append(std::static_pointer_cast<MusicItem>(item));
            s._env.playback.editQueue().addAll(tracks);
            return Json(nullptr);)},
        {QStringLiteral("queue.removeRange"), SYNC(
            auto& queue = s._env.playback.editQueue();
            const int start = indexOf(fieldOf(arg, "start"), QStringLiteral("start"), 0, queue.items.size());
            const int end = indexOf(fieldOf(arg, "end"), QStringLiteral("end"), start, queue.items.size());
            queue.removeRange(start, end);
            return Json(nullptr);)},
        {QStringLiteral("queue.clearAsync"), SYNC(s._env.playback.editQueue().clear(); return Json(nullptr);)},
        {QStringLiteral("queue.getTrackAsync"), SYNC(
            const auto& items = s._env.playback.queue().items;
            return items[indexOf(arg, QStringLiteral("index"), 0, items.size() - 1)]->toJson();)},
        {QStringLiteral("queue.setTrackAsync"), ASYNC(s._setTrack(std::move(arg)))},
        {QStringLiteral("queue.currTrackIdx_getAsync"), SYNC(return Json(s._env.playback.queue().currentIdx);)},
        {QStringLiteral("queue.currTrackIdx_setAsync"), SYNC(s._env.playback.setCurrIdx(indexOf(arg, QStringLiteral("index"), -1, s._env.playback.queue().items.size() - 1)); return Json(nullptr);)},
        {QStringLiteral("queue.lengthAsync"), SYNC(return Json(s._env.playback.queue().items.size());)},
        {QStringLiteral("queue.canAutoplayAsync"), SYNC(return Json(s._env.autoplaySources && s._env.autoplaySources->chosen() == s._id);)},
        {QStringLiteral("queue.setAutoplayAsync"), SYNC(
            const bool on = boolOf(arg, QStringLiteral("autoplay"));
            if (s._env.autoplaySources) { if (on) s._env.autoplaySources->add_n(s._id, s._title); else s._env.autoplaySources->remove_n(s._id); }
            return Json(nullptr);)},
        {QStringLiteral("queue.addEventListener_musicItemChange"), SYNC(
            s._env.registrar.musicItemChangeListeners.add(s.shared_from_this(), [](PluginSource& self, const Json& event) {
                // Only the index is handed on, as an object: an event with index 3 calls the
                // listener with index 3, and one without an index gives -1. The ?. makes the call
                // do nothing when the script has set no listener.
                self._start(QStringLiteral("await velmora.queue.eventListeners.musicItemChange?.(%1);").arg(jsLiteral(Json{{"index", event.value("index", Json(-1))}})),
                            QStringLiteral("musicItemChange"));
            });
            return Json(nullptr);)},
        {QStringLiteral("navType_getAsync"), SYNC(return jsonText(enumName(s._navType));)},
        {QStringLiteral("navType_setAsync"), SYNC(s._navType = navTypeOf(textOf(arg, QStringLiteral("navType"))); return Json(nullptr);)},
        {QStringLiteral("isShowSearch_getAsync"), SYNC(return Json(s._isShowSearch);)},
        {QStringLiteral("isShowSearch_setAsync"), SYNC(s._isShowSearch = boolOf(arg, QStringLiteral("isShowSearch")); return Json(nullptr);)},
        {QStringLiteral("rightControls_getAsync"), SYNC(Json list = Json::array(); for (const auto& t : s._rightControls) list.push_back(jsonText(t)); return list;)},
        {QStringLiteral("rightControls_setAsync"), SYNC(s._rightControls = textsOf(arg, QStringLiteral("rightControls")); return Json(nullptr);)},
        {QStringLiteral("isShowPreloader_getAsync"), SYNC(return Json(s._isShowPreloader);)},
        {QStringLiteral("isShowPreloader_setAsync"), SYNC(s._isShowPreloader = boolOf(arg, QStringLiteral("isShowPreloader")); return Json(nullptr);)},
        {QStringLiteral("updateThumbnailFromUrlAsync"), ASYNC(s._updateThumbnailFromUrl(std::move(arg)))},
        {QStringLiteral("source.addEventListener_scrollEnd"), SYNC(
            s._env.registrar.scrollEndListeners.add(s.shared_from_this(), [](PluginSource& self, const Json& report) {
                // Scroll reports reach the script only while its source is the one on show. A
                // missing hook counts as not current, so nothing is sent then.
                if (!self._hooks.isCurrentSource || !self._hooks.isCurrentSource()) return;
                self._start(QStringLiteral("await velmora.source.eventListeners.scrollEnd?.(%1);").arg(jsLiteral(report)), QStringLiteral("scrollEnd"));
            });
            return Json(nullptr);)},
        {QStringLiteral("propertyStorage.getAsync"), SYNC(return s._settings.getProperty(textOf(arg, QStringLiteral("name")).toStdString());)},
        {QStringLiteral("propertyStorage.setAsync"), SYNC(
            const QString name = textOf(fieldOf(arg, "name"), QStringLiteral("name"));
            if (!s._settings.saveProperty(name.toStdString(), fieldOf(arg, "value"))) throw AppException(QStringLiteral("The settings could not be saved"));
            return Json(nullptr);)},
        {QStringLiteral("settings.setControlsAsync"), SYNC(
            if (!arg.is_array()) throw AppException(QStringLiteral("The controls must be a list"));
            s._logger.blue(QStringLiteral("controls=") + jsonForLog(arg));
            s._settingsControls = std::make_shared<Json>(std::move(arg));
            s._notifyApp();
            return Json(nullptr);)},
        {QStringLiteral("errorManager.getAsync"), SYNC(return jsonText(s._errorText);)},
        {QStringLiteral("errorManager.setAsync"), SYNC(s._errorText = shownTextOf(arg, QStringLiteral("error")); return Json(nullptr);)},
        {QStringLiteral("getLanguageAsync"), SYNC(return jsonText(s._hooks.languageName ? s._hooks.languageName() : QStringLiteral("english"));)},
        {QStringLiteral("showActionsDialogAsync"), SYNC(return s._showActionsDialog(std::move(arg));)},
        {QStringLiteral("toThisSourceAsync"), SYNC(if (!s._hooks.toSource) return Json(nullptr); return nullAfter(s._hooks.toSource());)},
        {QStringLiteral("closeActionsDialogAsync"), SYNC(if (s._tapHandlers.closeActions) s._tapHandlers.closeActions(); return Json(nullptr);)},
        {QStringLiteral("cachedMiExistsAsync"), ASYNC(s._cachedMiExists(std::move(arg)))},
        {QStringLiteral("saveCachedMiAsync"), ASYNC(s._saveCachedMi(std::move(arg)))},
        {QStringLiteral("saveMiAsync"), ASYNC(s._saveMi(std::move(arg)))},
        {QStringLiteral("showSnackBarAsync"), SYNC(const QString message = shownTextOf(fieldOf(arg, "message"), QStringLiteral("message")); if (s._tapHandlers.showSnackBar) s._tapHandlers.showSnackBar(message); return Json(nullptr);)},
        {QStringLiteral("reloadFsSourceAsync"), SYNC(if (s._hooks.reloadFsSource) startWithoutWaiting(s._hooks.reloadFsSource(), QStringLiteral("reloadFsSource"), detachedLogger()); return Json(nullptr);)},
        {QStringLiteral("updateAppStateAsync"), SYNC(s._notifyApp(); return Json(nullptr);)},
        {QStringLiteral("DownloadsState.download"), SYNC(return s._download(std::move(arg));)},
        {QStringLiteral("DownloadsState.removeAndAbortByTypeAsync"), SYNC(s._env.downloads.removeAndAbortByType_n(downloadTypeFromString(textOf(fieldOf(arg, "type"), QStringLiteral("type")))); return Json(nullptr);)},
        {QStringLiteral("readAssetAsync"), SYNC(
            // Only files of the asset bundle: a relative path that stays inside it.
            const QString path = textOf(fieldOf(arg, "path"), QStringLiteral("path"));
            const QString clean = QDir::cleanPath(path);
            if (path.isEmpty() || QDir::isAbsolutePath(path) || clean.startsWith(QLatin1String("..")) || path.contains(QChar(0)) || path.contains(QLatin1Char(':')))
                throw AppException(QStringLiteral("Bad asset path \"%1\"").arg(path));
            QFile file(QStringLiteral(":/") + clean);
            if (!file.open(QIODevice::ReadOnly)) throw AppException(QStringLiteral("Unable to load asset: ") + path);
            return jsonText(QString::fromUtf8(file.readAll()));)},
        {QStringLiteral("helpers.setAttrsAsync"), SYNC(s.setAttrsSafe(arg); return Json(nullptr);)},
        {QStringLiteral("WebView.isSupportedAsync"), SYNC(s._logger.log(QStringLiteral("WebView.isSupportedAsync")); return Json(false);)},
        {QStringLiteral("WebView.runJavaScriptReturningResultAsync"), SYNC(s._logger.log(QStringLiteral("WebView.runJavaScriptReturningResultAsync")); throw AppException(QStringLiteral("No web view"));)},
        {QStringLiteral("WebView.currentUrlAsync"), SYNC(s._logger.log(QStringLiteral("WebView.currentUrlAsync")); throw AppException(QStringLiteral("No web view"));)},
        {QStringLiteral("WebView.isNullAsync"), SYNC(s._logger.log(QStringLiteral("WebView.isNull")); return Json(true);)},
        {QStringLiteral("WebView.cookieManager.clearCookiesAsync"), SYNC(s._cookies.clear(); return Json(nullptr);)},
        {QStringLiteral("WebView.cookieManager.hasCookiesAsync"), SYNC(return Json(s._cookies.hasCookies());)},
        {QStringLiteral("WebView.cookieManager.getCookiesAsync"), SYNC(return s._cookies.getCookies(optTextOf(arg, QStringLiteral("url")));)},
        {QStringLiteral("WebView.cookieManager.setCookiesAsync"), SYNC(s._cookies.setCookies(fieldOf(arg, "cookies"), optTextOf(fieldOf(arg, "origin"), QStringLiteral("origin"))); return Json(nullptr);)},
    };
    return table;
}
#undef SYNC
#undef ASYNC

// Lists the names in table order, without the "PS." prefix that is added at registration. The list
// is filled once from the table, so a new entry there shows up here without further work.
const QStringList& PluginSource::channelNames() {
    static const QStringList names = [] {
        QStringList list;
        for (const auto& [name, handler] : channelTable()) list.append(name);
        return list;
    }();
    return names;
}

// Registers one handler on the proxy. The source holds the proxy and the proxy holds this
// callback, so a shared pointer captured here would close a circle and neither would ever be
// freed; hence the weak pointer.
QCoro::Task<> PluginSource::PS(QString name, Handler handler) {
    const std::weak_ptr<PluginSource> weak = weak_from_this();
    Logger* logger = &_logger;
    // Copied because the callback needs the id for its log line exactly when the source can no
    // longer be asked for it.
    const QString id = _id;
    auto registering = _proxy->onMessage(QStringLiteral("PS.") + name, [weak, handler, name, id](Json arg) -> ChannelResult {
        // The lock gives a shared pointer for the length of the call, so a synchronous handler
        // cannot lose its source halfway.
        const auto self = weak.lock();
        if (!self) {
            detachedLogger().error(QStringLiteral("[%1] PS.%2: the source is gone").arg(id, name));
            // Throwing makes the script's call fail, where an answer of null could be mistaken for
            // success: many setters answer null.
            throw AppException(QStringLiteral("The plugin source is gone"));
        }
        ChannelResult result = handler(*self, std::move(arg));
        // A task may still be waiting when this callback returns and self is released, so it is
        // wrapped to carry self along. A plain value is already complete and goes back as it is.
        if (auto* task = std::get_if<QCoro::Task<Json>>(&result)) return keepAlive(self, std::move(*task));
        return result;
    });
    (void)logger;
    co_await std::move(registering);
}

// Must be called on a source owned by a shared_ptr, or shared_from_this throws. The channels are
// registered one after the other, and the coroutine finishes only when the last is in place, so
// script code that uses them should wait for it. If one registration throws, the remaining entries
// are not registered and the caller gets the exception.
QCoro::Task<> PluginSource::initAsync() {
    const auto self = shared_from_this();
    const ProxyConfig config = pickProxyConfig();
    _logger.blue(QStringLiteral("proxyConfig ") + proxyConfigForLog(config));
    // Started but not awaited: registering the channels does not depend on the player having taken
    // the proxy setting.
    startWithoutWaiting(_env.playback.setHttpProxy(config.value(QStringLiteral("http_proxy"))), QStringLiteral("setHttpProxy"), detachedLogger());
    for (const auto& [name, handler] : channelTable()) {
        auto registering = PS(name, handler);
        co_await std::move(registering);
    }
    _logger.debug(QStringLiteral("Async Inited"));
}

// --- channels with more to do ---

QCoro::Task<Json> PluginSource::_setPlayerSource(MusicItemPtr track, bool byteStream) {
    // Keeps the source alive while playback prepares the track. A byte stream is opened under the
    // proxy's serial, which pushAnswer and flushAnswer pass again with their data; a source with a
    // url needs no such number, as the script sends no chunks for it.
    const auto self = shared_from_this();
    // The script sends a copy of the queue's track: playback gives its length to the queue's.
    auto setting = byteStream ? _env.playback.setByteStreamSourceAsync(track, _proxy->serial()) : _env.playback.setUrlSourceAsync(track);
    // The script gets its null only after playback has accepted the source, so it can await this
    // before it pushes the first chunk.
    co_await std::move(setting);
    co_return Json(nullptr);
}

// Replaces one track of the queue with the one the script describes. Converting it may wait for a
// picture, and the queue can change in that time, so the index is checked both before and after
// the wait.
QCoro::Task<Json> PluginSource::_setTrack(Json arg) {
    const auto self = shared_from_this();
    // arg is a by-value parameter and so lives in the coroutine frame; miJson remains valid while
    // the conversion is suspended.
    const Json& miJson = fieldOf(arg, "mi");
    auto& queue = _env.playback.editQueue();
    // Checking here refuses a wrong index before any time is spent on the picture. On an empty
    // queue the range is 0 to -1, which no index fits.
    const int index = indexOf(fieldOf(arg, "index"), QStringLiteral("index"), 0, queue.items.size() - 1);
    auto converting = _miJsToDartWithPictureAsync(miJson);
    const auto track = co_await std::move(converting);
    // With five tracks, index 4 passes the first check; if two are removed during the wait, the
    // size is 3 and 4 is refused here instead of being written past the end.
    if (index >= queue.items.size()) throw AppException(QStringLiteral("No track at %1").arg(index));
    queue.setAt(index, *track);
    co_return Json(nullptr);
}

// Fetches a picture and puts it on a track found by its id. The answer is true only when a picture
// was loaded; an unknown track and a failed load both give false, and only the unknown track is
// logged here.
QCoro::Task<Json> PluginSource::_updateThumbnailFromUrl(Json arg) {
    const auto self = shared_from_this();
    const QString id = textOf(fieldOf(arg, "id"), QStringLiteral("id"));
    const QString url = textOf(fieldOf(arg, "url"), QStringLiteral("url"));
    // Without the hook no track can be looked up, which is treated like an id that matches
    // nothing.
    const MusicItemPtr track = _hooks.findMusicItem ? _hooks.findMusicItem(id) : nullptr;
    if (!track) {
        _logger.error(QStringLiteral("[updateThumbnailFromUrlAsync]: MusicItem not found"));
        co_return Json(false);
    }
    auto fetching = fetchPicture(url);
    const auto picture = co_await std::move(fetching);
    // Both fields are set whatever the fetch gave: without a picture the track still takes the new
    // url, and its former picture is replaced by an empty one. The url and picture therefore
    // always belong together.
    track->setThumbnailUrl(url);
    track->setPicture(picture);
    // The app is told after both fields are set, so it does not redraw with the new url and the
    // old picture.
    _notifyApp();
    co_return Json(picture.has_value());
}

// Tells the script whether the cache has a file for a track. The id inside "mi" is all that is
// used; the object is not converted to a track, so the question causes no picture to be fetched.
QCoro::Task<Json> PluginSource::_cachedMiExists(Json arg) {
    const auto self = shared_from_this();
    _logger.blue(jsonForLog(arg));
    const QString id = textOf(fieldOf(fieldOf(arg, "mi"), "id"), QStringLiteral("id"));
    auto checking = cachedWebFileExists(id, _env.pictureCache);
    co_return Json(co_await std::move(checking));
}

namespace {
// A track whose title and extension do not make a safe file name in the music folder is refused
// before anything is written.
bool isSafeToSave(const MusicItem& track) {
    // The path is computed and thrown away; what counts is whether pluginTrackSavePath could make
    // one. The title goes through escapeFilename first, while the extension is passed as the track
    // holds it, so an odd title can be mended but an odd extension has to be accepted or refused
    // as it is.
    return pluginTrackSavePath(QStringLiteral("/music"), escapeFilename(savedFileTitle(track)), track.extension).has_value();
}
} // namespace

// Saves a track whose sound is already cached. Failures known here are answered as text codes, not
// thrown, so the script receives them as ordinary results; a bad argument or a failed conversion
// still throws.
QCoro::Task<Json> PluginSource::_saveCachedMi(Json arg) {
    const auto self = shared_from_this();
    _logger.blue(jsonForLog(arg));
    auto converting = _miJsToDartWithPictureAsync(fieldOf(arg, "mi"));
    const auto track = co_await std::move(converting);
    // This has to follow the conversion, because the title and extension are read from the
    // finished track, and come before the hook, which does the writing.
    if (!isSafeToSave(*track)) co_return Json("FILE_WRITE_FAILED");
    // With no hook there is nothing that could save the file, and the script is told so with this
    // code.
    if (!_tapHandlers.saveCachedMiAsync) co_return Json("INVALID_SOURCE_DIR");
    auto saving = _tapHandlers.saveCachedMiAsync(track);
    co_return orNull(co_await std::move(saving));
}

// Saves a track from bytes the script sends, with the same checks and codes as _saveCachedMi.
QCoro::Task<Json> PluginSource::_saveMi(Json arg) {
    const auto self = shared_from_this();
    // Taken out before the first wait and kept in the frame, so the bytes are there when the track
    // is ready and while the hook runs.
    const QByteArray bytes = bytesOf(fieldOf(arg, "bytes"));
    auto converting = _miJsToDartWithPictureAsync(fieldOf(arg, "mi"));
    const auto track = co_await std::move(converting);
    if (!isSafeToSave(*track)) co_return Json("FILE_WRITE_FAILED");
    if (!_tapHandlers.saveMiAsync) co_return Json("INVALID_SOURCE_DIR");
    auto saving = _tapHandlers.saveMiAsync(track, bytes);
    co_return orNull(co_await std::move(saving));
}

// Hands a download to DownloadsState, with two functions that call back into the script's pool.
// This is not a coroutine: the arguments are read at once, so a bad one throws before a download
// is entered.
ChannelResult PluginSource::_download(Json arg) {
    const QString poolName = textOf(fieldOf(arg, "poolName"), QStringLiteral("poolName"));
    const DownloadType type = downloadTypeFromString(textOf(fieldOf(arg, "downloadType"), QStringLiteral("downloadType")));
    const QString id = textOf(fieldOf(arg, "id"), QStringLiteral("id"));
    const QString text = textOf(fieldOf(arg, "text"), QStringLiteral("text"));
    // The key combines the kind of download, this source's id and the item's id, because an item
    // id alone says nothing about which plugin it came from.
    const QString key = DownloadsState::fmt(type, _id, id);
    // The download list may keep both functions for a long time. A weak pointer lets the script
    // engine be freed meanwhile.
    const std::weak_ptr<DartJsProxy> proxy = _proxy;
    // The outer lambda is an ordinary function and the inner one, without captures, is the
    // coroutine. Captures of a coroutine lambda stay in the lambda object and would dangle if that
    // were destroyed during a wait; parameters are copied into the frame and last until the end.
    std::function<QCoro::Task<std::optional<Json>>()> fetch = [proxy, poolName]() -> QCoro::Task<std::optional<Json>> {
        return [](std::weak_ptr<DartJsProxy> weak, QString pool) -> QCoro::Task<std::optional<Json>> {
            // Locked for the whole run, so the engine cannot disappear while its fetch function is
            // working. If it has already gone, the download ends without a result.
            const auto alive = weak.lock();
            if (!alive) co_return std::nullopt;
            auto running = alive->runCodeInAsyncFunc(
                jsHead + QStringLiteral("return await velmora._poolManager.getPool(%1).get('fetch')();").arg(jsLiteral(pool)));
            Json result = co_await std::move(running);
            // A fetch that returns null or nothing counts as no result, the same as when the
            // engine is gone.
            if (result.is_null()) co_return std::nullopt;
            co_return result;
        }(proxy, poolName);
    };
    // Works like fetch, but needs no coroutine of its own: it returns the task of runDetached, or
    // one that is already finished when the proxy is gone, so the caller can await it either way.
    std::function<QCoro::Task<>()> abort = [proxy, poolName]() -> QCoro::Task<> {
        const auto alive = proxy.lock();
        if (!alive) return []() -> QCoro::Task<> { co_return; }();
        return runDetached(alive, QStringLiteral("velmora._poolManager.getPool(%1).get('abort')();").arg(jsLiteral(poolName)));
    };
    auto downloading = _env.downloads.download<Json>(key, text, std::move(fetch), std::move(abort));
    // Changes a missing result back to null for the script. The task is a parameter, so it stays
    // alive in this frame until it is done.
    return [](QCoro::Task<std::optional<Json>> task) -> QCoro::Task<Json> {
        const auto result = co_await std::move(task);
        co_return result ? *result : Json(nullptr);
    }(std::move(downloading));
}

// Builds the menu from the script's actions and shows it. The tap position is checked outside the
// coroutine, so a malformed one is refused before the script is asked for its actions.
ChannelResult PluginSource::_showActionsDialog(Json arg) {
    std::optional<QPointF> tapPos;
    // The position is optional: an argument that is no object, a missing field and null all leave
    // tapPos empty, and the hook is given that.
    if (arg.is_object() && arg.contains("tapPos") && !arg["tapPos"].is_null()) {
        const Json& pos = arg["tapPos"];
        // [12, 40.5] becomes the point (12, 40.5), while [12] and ["12", 40] are refused. The size
        // is tested before the elements are read, as pos[1] does not exist in a shorter list.
        if (!pos.is_array() || pos.size() != 2 || !pos[0].is_number() || !pos[1].is_number())
            throw AppException(QStringLiteral("\"tapPos\" must be two numbers"));
        tapPos = QPointF(pos[0].get<double>(), pos[1].get<double>());
    }
    // The source is passed as a parameter, so the frame owns it while the script builds the
    // actions. A captured pointer would be lost with the temporary lambda.
    return [](std::shared_ptr<PluginSource> self, std::optional<QPointF> pos) -> QCoro::Task<Json> {
        auto building = self->_buildJsActionsAsync();
        const QList<ItemAction> actions = co_await std::move(building);
        const QString pool = self->_lastActionsPool;
        if (self->_tapHandlers.showActionsDialog) {
            const std::weak_ptr<PluginSource> weak = self;
            // The last argument lets the dialog give back the pool that holds the menu's
            // callbacks. It refers to the source weakly, so an open dialog does not keep a removed
            // source alive.
            self->_tapHandlers.showActionsDialog(actions, pos, [weak, pool]() {
                if (const auto alive = weak.lock()) {
                    alive->_logger.log(QStringLiteral("free actions pool"), QStringLiteral("green"));
                    alive->freeActionsPool(pool);
                }
            });
        }
        // The answer does not wait for a choice: it comes once the hook has been called, and the
        // chosen action runs later through its onTap.
        co_return Json(nullptr);
    }(shared_from_this(), tapPos);
}

// Receives each position change of the player and passes it on only if the current track belongs
// to this source; with no track, or another source's, the script hears nothing.
void PluginSource::_onCounterUpdate(qint64 ms) {
    const auto current = _env.playback.getCurrentMusicItem();
    if (!current || current->sourceId != _id) return;
    // One update in flight at a time: a slow script gets the latest position, never a backlog.
    if (_counterInFlight) {
        // A newer value overwrites the one waiting. If 1000 is being handled when 1250 and 1500
        // arrive, the script next gets 1500 and never sees 1250.
        _counterPending = ms;
        return;
    }
    _sendCounter(ms);
}

// Sends one position to the script and, when the script is done, sends the one that came in
// meanwhile, if any. The flag and the pending value together form a queue of length one.
void PluginSource::_sendCounter(qint64 ms) {
    // Set before the coroutine is created, because a QCoro task runs at once up to its first wait.
    // Set afterwards, it could overwrite the false of a run that had already finished, and no
    // further update would be sent.
    _counterInFlight = true;
    const std::weak_ptr<PluginSource> weak = weak_from_this();
    // The proxy is held strongly for the run and the source only weakly, so a slow listener does
    // not keep a removed source alive.
    auto sending = [](std::weak_ptr<PluginSource> weak, std::shared_ptr<DartJsProxy> proxy, qint64 ms) -> QCoro::Task<> {
        // An exception in the listener is swallowed so that control still reaches the reset below.
        // If it escaped, the flag would stay true and every later position would only be stored.
        try {
            // The position is a number and goes into the code without quoting: 61500 gives
            // counterUpdate?.(61500), which does nothing when no listener is set.
            auto running = proxy->runCodeInAsyncFunc(
                jsHead + QStringLiteral("await velmora.playback.eventListeners.counterUpdate?.(%1);").arg(ms));
            co_await std::move(running);
        } catch (...) {
        }
        // Locked only after the wait, since the source may have been destroyed in the meantime;
        // then there is no flag to reset.
        const auto self = weak.lock();
        if (!self) co_return;
        // Cleared before the next send, which sets it again. In the opposite order the new run
        // would be marked as finished while it is still going.
        self->_counterInFlight = false;
        // exchange empties the pending value as it reads it, so a position is sent once and the
        // chain stops when nothing new has arrived.
        if (const auto next = std::exchange(self->_counterPending, std::nullopt)) self->_sendCounter(*next);
    }(weak, _proxy, ms);
    startWithoutWaiting(std::move(sending), QStringLiteral("counterUpdate"), _logger);
}

// --- actions ---

QCoro::Task<QList<ItemAction>> PluginSource::_buildJsActionsAsync() {
    // Keeps the source alive while the script lists its actions. The counter is raised before it
    // is used, so with _actionsMenus at 4 the new pool is "actionsPool.5".
    const auto self = shared_from_this();
    // Each menu has its own pool, so two menus open one after the other keep their callbacks.
    const QString pool = QStringLiteral("actionsPool.%1").arg(++_actionsMenus);
    _lastActionsPool = pool;
    // Functions cannot travel as JSON, so each callback stays in the script's pool and only the
    // name given by add comes back. A missing text becomes '' and a missing icon null, so both
    // fields are present for the reading below; a script with no actions gives an empty list.
    auto running = _run(QStringLiteral("const pool = velmora._poolManager.makePool(%1);\n"
                                       "return (velmora._actions ?? []).map((a) => ({text: a.text ?? '', icon: a.icon ?? null, "
                                       "_callbackName: pool.add(a.callback)}));")
                            .arg(jsLiteral(pool)));
    const Json list = co_await std::move(running);
    // Iterating over a JSON object would visit its values without complaint, so anything but a
    // list is refused first.
    if (!list.is_array()) throw AppException(QStringLiteral("The actions must be a list"));
    QList<ItemAction> actions;
    // The finished actions are given to the dialog, which may hold them longer than the source
    // should live.
    const std::weak_ptr<PluginSource> weak = self;
    for (const Json& object : list) {
        ItemAction action;
        action.text = textOf(fieldOf(object, "text"), QStringLiteral("text"));
        // Item actions always show an icon: one the script leaves out gets the menu's dots.
        action.icon = toIconNameOrNull(optTextOf(fieldOf(object, "icon"), QStringLiteral("icon"))).value_or(IconName::dots_three_vertical);
        const QString callback = textOf(fieldOf(object, "_callbackName"), QStringLiteral("_callbackName"));
        const std::shared_ptr<DartJsProxy> proxy = _proxy;
        // The closure stores text and weak pointers only. It is not a coroutine itself but passes
        // copies to runAction, so the action may be destroyed as soon as the tap has started it.
        // When the engine is gone, the tap gets a finished task and nothing happens.
        action.onTap = [weak, proxy = std::weak_ptr<DartJsProxy>(proxy), pool, callback](const DialogFuncs&) -> QCoro::Task<> {
            const auto alive = proxy.lock();
            if (!alive) return []() -> QCoro::Task<> { co_return; }();
            return runAction(weak, alive, pool, callback);
        };
        actions.append(std::move(action));
    }
    co_return actions;
}

// Drops all callbacks of one menu from the script. runAction looks its callback up in the pool by
// name, so call this only when no further tap on that menu can come. The script code is started
// without waiting for its end.
void PluginSource::freeActionsPool(const QString& poolName) {
    _start(QStringLiteral("velmora._poolManager.deletePool(%1);").arg(jsLiteral(poolName)), QStringLiteral("deletePool"));
}

// --- Source operations ---
