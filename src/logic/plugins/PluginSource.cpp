/*
 * Turns a plugin's script into a music source: calls are written as short pieces of JavaScript,
 * run in the plugin's worker, and their JSON answers become pages, sections, tabs, buttons and
 * items. Pages sit on named stacks, and each has a pool in the engine that its destructor deletes.
 * Pictures arrive later through a queue with a limit on running fetches, are set on items already
 * handed out, and are followed by a version bump and a redraw. Coroutines that use the source
 * after a wait hold it through shared_from_this, while detached work holds the worker or a weak
 * pointer.
 */
#include "logic/plugins/PluginSource.h"

#include "logic/Exception.h"
#include "logic/MusicItem.h"
#include "logic/async.h"
#include "logic/files.h"
#include "logic/fs/download_funcs.h"
#include "logic/playback/Playback.h"
#include "logic/plugins/JsText.h"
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

namespace pluginSourceShared {
// Put before every script run from here. The line break ends the comment, so the code after it
// starts on a line of its own.
const QString jsHead = QStringLiteral("// js\n");

// For work that may outlive its source and so cannot rely on the source's own logger. The static
// is made on first use and stays until the program ends.
Logger& detachedLogger() {
    static Logger logger(QStringLiteral("📗 PluginSource: "));
    return logger;
}

// Both parameters are taken by value, so the coroutine itself keeps the worker and the code alive
// until the call ends, even though its starter does not wait.
QCoro::Task<> runDetached(std::shared_ptr<DartJsProxy> proxy, QString code) {
    auto running = proxy->runCodeInAsyncFunc(jsHead + code);
    co_await std::move(running);
}
} // namespace pluginSourceShared

using namespace pluginArgs;
using namespace pluginSourceShared;

namespace {
// A page's destructor runs once, whichever way the page leaves its stack.
void destructOnce(const PageDescrPtr& page) {
    // The exchange empties the function before it is called, so a second call, or one made from
    // inside the destructor, finds nothing left to run.
    if (auto destruct = std::exchange(page->destruct, nullptr)) destruct();
}

// An item without a picture address, or one that is neither a track nor a group, gives an empty
// string, which the caller skips.
QString thumbnailOf(const ItemPtr& item) {
    if (const auto track = std::dynamic_pointer_cast<MusicItem>(item)) return track->thumbnailUrl().value_or(QString());
    if (const auto group = std::dynamic_pointer_cast<GroupItem>(item)) return group->thumbnailUrl.value_or(QString());
    return {};
}

// The pending picture of one address, shared by the items that wait for it.
struct PendingPicture {
    bool done = false;
    std::optional<PictureTag> picture;
    std::vector<std::function<void(const std::optional<PictureTag>&)>> waiters;

    // The result is stored before the callbacks run, so a callback that calls then() is answered
    // at once. The waiters are moved out first, so the list being walked cannot grow meanwhile.
    void settle(std::optional<PictureTag> result) {
        done = true;
        picture = std::move(result);
        auto callbacks = std::move(waiters);
        for (auto& callback : callbacks) callback(picture);
    }
    // A caller may join before or after the fetch has ended. Once it has ended the callback runs
    // inside this call, with an empty result if the fetch failed.
    void then(std::function<void(const std::optional<PictureTag>&)> callback) {
        if (done) callback(picture);
        else waiters.push_back(std::move(callback));
    }
};
using PictureMap = std::map<QString, std::shared_ptr<PendingPicture>>;

// Reads a cached picture; runs on a worker with its own copy of the cache.
std::optional<PictureTag> readCachedPicture(WebFileCache cache, const QString& url) {
    const auto cached = cache.getFileFromCache(url);
    if (!cached) return std::nullopt;
    QFile file(cached->path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // The type comes from the cached file's path, not from its bytes, and falls back to JPEG when
    // the path tells nothing.
    return PictureTag{mimeFromPath(cached->path).value_or(QStringLiteral("image/jpeg")), file.readAll()};
}

// Stores a picture in the cache; runs on a worker with its own copy of the cache.
bool cachePicture(WebFileCache cache, const QString& url, const PictureTag& picture) {
    // The caching task writes the files before it could first suspend (it never does).
    auto caching = cachePictureAsync(url, picture, cache);
    (void)caching;
    return true;
}

QCoro::Task<> cacheInBackground(WebFileCache cache, QString url, PictureTag picture) {
    auto writing = runOnWorker([cache, url, picture] { return cachePicture(cache, url, picture); });
    co_await std::move(writing);
}


// The pool name is asked for at tap time, not when the button is made, so the callback is looked
// up in the pool of the page that is current then. That pool holds the function under the button's
// callback name.
QCoro::Task<> runButton(std::shared_ptr<DartJsProxy> proxy, QString name) {
    auto running = proxy->runCodeInAsyncFunc(
        jsHead + QStringLiteral("const poolName = await velmora._PS('currPage.IdAsync');\n"
                                "console.log('poolName', poolName);\n"
                                "await velmora._poolManager.getPool(poolName).get(%1)();")
                     .arg(jsLiteral(name)));
    co_await std::move(running);
}
} // namespace

// --- construction ---

std::shared_ptr<PluginSource> PluginSource::create(QString id, std::shared_ptr<DartJsProxy> proxy, QString title,
                                                   JsonStorage settings, PluginSourceEnv env, PluginSourceHooks hooks,
                                                   PluginSourceTapHandlers tapHandlers) {
    // The source must belong to a shared_ptr from the start, because its methods call
    // shared_from_this and weak_from_this, which need such an owner.
    return std::shared_ptr<PluginSource>(new PluginSource(std::move(id), std::move(proxy), std::move(title),
                                                          std::move(settings), env, std::move(hooks),
                                                          std::move(tapHandlers)));
}

PluginSource::PluginSource(QString id, std::shared_ptr<DartJsProxy> proxy, QString title, JsonStorage settings,
                           PluginSourceEnv env, PluginSourceHooks hooks, PluginSourceTapHandlers tapHandlers)
    : _id(std::move(id)), _proxy(std::move(proxy)), _title(std::move(title)), _env(env), _hooks(std::move(hooks)),
      _tapHandlers(std::move(tapHandlers)), _settings(std::move(settings)), _httpClient(makeHttpClient()) {}

PluginSource::~PluginSource() {
    // Connections are cut first, so no signal reaches the source while its pages are being taken
    // down.
    for (const auto& connection : _connections) QObject::disconnect(connection);
    // An unloaded source leaves no page pools behind in an engine that lives on.
    for (auto& [name, stack] : _pageStacks) _clearWithDestructors(stack);
}

QCoro::Task<Json> PluginSource::_run(QString code) {
    // The local copy keeps the worker alive during the wait. Nothing of the source is touched
    // after it, so the call can end even when the source is already gone.
    const auto proxy = _proxy;
    auto running = proxy->runCodeInAsyncFunc(jsHead + code);
    co_return co_await std::move(running);
}

void PluginSource::_start(QString code, QString what) {
    startWithoutWaiting(runDetached(_proxy, std::move(code)), what, detachedLogger());
}

// --- page stacks and pages ---

PluginSource::PageStack& PluginSource::_currPageStack() {
    const auto found = _pageStacks.find(_currPageStackName);
    if (found != _pageStacks.end()) return found->second;
    // The caller needs a reference to some stack, so an unknown name is logged and answered with
    // an empty one. Callers then take their path for an empty stack: back() returns true and
    // _topPage() throws.
    _logger.error(QStringLiteral("logger.error: Wrong page stack name \"%1\"").arg(_currPageStackName));
    static PageStack lost;
    lost.clear();  // a page pushed now is lost
    return lost;
}

// Looks the stack up itself instead of through _currPageStack(), so an unknown name gives null
// without an error in the log, and the method can be const.
PageDescrPtr PluginSource::currPage() const {
    const auto found = _pageStacks.find(_currPageStackName);
    if (found == _pageStacks.end() || found->second.isEmpty()) return nullptr;
    return found->second.last();
}

// The strict counterpart of currPage(): an empty stack is an exception here, so callers need no
// null check.
PageDescrPtr PluginSource::_topPage() {
    auto& stack = _currPageStack();
    if (stack.isEmpty()) throw AppException(QStringLiteral("The page stack \"%1\" is empty").arg(_currPageStackName));
    return stack.last();
}

// A page of another kind on top, such as a controls page, is an error and not a null result.
MusicPageDescrPtr PluginSource::_currMusicPage() {
    auto page = std::dynamic_pointer_cast<MusicPageDescr>(_topPage());
    if (!page) throw AppException(QStringLiteral("The current page is not a music page"));
    return page;
}

// The id is the stack name and the index of its top page: three pages on "home" give "home.2", and
// an empty or unknown stack gives "home.-1". It changes with every push and pop.
QString PluginSource::currPageId() const {
    const auto found = _pageStacks.find(_currPageStackName);
    const qsizetype length = found == _pageStacks.end() ? 0 : found->second.size();
    return _currPageStackName + QLatin1Char('.') + QString::number(length - 1);
}

void PluginSource::_removeLastWithDestructor(PageStack& stack) {
    if (stack.isEmpty()) return;
    // takeLast has already removed the page when its destructor runs, so the destructor can no
    // longer meet it on the stack.
    destructOnce(stack.takeLast());
}

// Pages leave from the top down, so the newest one is destructed first.
void PluginSource::_clearWithDestructors(PageStack& stack) {
    while (!stack.isEmpty()) _removeLastWithDestructor(stack);
}

bool PluginSource::canBack() const {
    const auto found = _pageStacks.find(_currPageStackName);
    // Two pages are needed because back() never removes the first one: with one page left there is
    // nowhere to go.
    return found != _pageStacks.end() && found->second.size() >= 2;
}

// True means there was nothing to go back to and the stack is unchanged; false means that a page
// was removed. The event is started without waiting, so its handler may still be running when this
// returns.
bool PluginSource::back() {
    auto& stack = _currPageStack();
    if (stack.size() <= 1) return true;
    _removeLastWithDestructor(stack);
    // The page that left may have changed the search field and the tabs, so the attributes of the
    // page below are applied again. Anything they do not mention stays as it was.
    setAttrsSafe(stack.last()->attrs);
    _logger.log(printPageStacks());
    auto event = triggerEventAsync(SourceEvent::AfterBack, SourceEventArgs());
    startWithoutWaiting(std::move(event), QStringLiteral("AfterBack"), _logger);
    return false;
}

// Each stack takes one line with its bottom page first, for example "home (2): [A > B > ]".
QString PluginSource::printPageStacks() const {
    QString text = QStringLiteral("PageStacks [%1 - curr]:\n{").arg(_currPageStackName);
    for (const auto& [name, stack] : _pageStacks) {
        text += QStringLiteral("\t%1 (%2): [").arg(name).arg(stack.size());
        for (const auto& page : stack) text += page->title + QStringLiteral(" > ");
        text += QStringLiteral("]\n");
    }
    return text + QLatin1Char('}');
}

ActionBtnDescrPtr PluginSource::_actionBtnFromObj(const Json& object) {
    auto button = std::make_shared<ActionBtnDescr>();
    // A missing label is allowed and becomes an empty string, and the icon may be missing too. The
    // callback name is read without such a fallback, since a tap has nothing to call without it.
    const Json& text = fieldOf(object, "text");
    button->text = text.is_null() ? QString() : textOf(text, QStringLiteral("text"));
    button->icon = toIconNameOrNull(optTextOf(fieldOf(object, "icon"), QStringLiteral("icon")));
    const QString callbackName = textOf(fieldOf(object, "_callbackName"), QStringLiteral("_callbackName"));
    // The button holds the worker weakly, so a button still kept by the interface does not keep an
    // unloaded plugin's worker alive. A tap after that does nothing.
    button->callback = [proxy = std::weak_ptr<DartJsProxy>(_proxy), callbackName]() {
        if (const auto alive = proxy.lock())
            startWithoutWaiting(runButton(alive, callbackName), QStringLiteral("button tap"), detachedLogger());
    };
    return button;
}

ActionBtnDescrPtr PluginSource::_allocActionBtnFromObjOrNull(const Json& object) {
    return object.is_null() ? nullptr : _actionBtnFromObj(object);
}

PageHeaderDescrPtr PluginSource::_pageHeaderFromObj(const Json& object) {
    _logger.warn(jsonForLog(object));
    auto header = std::make_shared<PageHeaderDescr>();
    header->title = shownTextOf(fieldOf(object, "title"), QStringLiteral("title"));
    header->subtitle = optShownTextOf(fieldOf(object, "subtitle"), QStringLiteral("subtitle"));
    header->actionBtnDescr = _allocActionBtnFromObjOrNull(fieldOf(object, "actionBtn"));
    if (const auto url = optTextOf(fieldOf(object, "thumbnailUrl"), QStringLiteral("thumbnailUrl"))) {
        const auto pending = std::make_shared<PendingPicture>();
        const std::weak_ptr<PluginSource> weak = weak_from_this();
        // The header is returned long before its picture may arrive, so the callback holds it and
        // the source weakly and gives up when either is gone.
        pending->then([weak, header = std::weak_ptr<PageHeaderDescr>(header)](const std::optional<PictureTag>& picture) {
            const auto self = weak.lock();
            const auto alive = header.lock();
            if (!self || !alive) return;
            // An empty result is stored as well, so a failed fetch leaves the header without a
            // picture. Items in lists differ: they keep what they had.
            alive->picture = picture;
            self->_redrawAfterPictures();
        });
        _queuePicture(*url, [pending](std::optional<PictureTag> picture) { pending->settle(std::move(picture)); });
    }
    return header;
}

PageDescrPtr PluginSource::pageDescrFromMap(const Json& object, const QString& id) {
    // The pool gets the page's id as its name. The destructor below deletes it by the same name,
    // so the id given here must stay the page's own.
    startWithoutWaiting(runDetached(_proxy, QStringLiteral("velmora._poolManager.makePool(%1);").arg(jsLiteral(id))),
                        QStringLiteral("makePool"), detachedLogger());
    const QString type = textOf(fieldOf(object, "type"), QStringLiteral("type"));
    const Json& titleJson = fieldOf(object, "title");
    const QString title = titleJson.is_null() ? QString() : shownTextOf(titleJson, QStringLiteral("title"));
    // Kept on the page as they came, null included, because back() hands them to setAttrsSafe
    // again when the page comes back to the top.
    const Json& attrs = fieldOf(object, "attrs");
    if (!attrs.is_null() && !attrs.is_object()) throw AppException(QStringLiteral("\"attrs\" must be an object or null"));
    const Json& propsJson = fieldOf(object, "props");
    if (!propsJson.is_null() && !propsJson.is_object()) throw AppException(QStringLiteral("\"props\" must be an object"));
    // Null becomes an empty object here, so a page's props are always an object, while its attrs
    // may stay null.
    const Json props = propsJson.is_null() ? Json::object() : propsJson;
    const auto proxy = std::weak_ptr<DartJsProxy>(_proxy);
    // A page may leave its stack while its source is being destroyed: the destructor holds nothing of it.
    auto destructor = [proxy, id]() {
        // An engine that is shut down took its pools with it.
        const auto alive = proxy.lock();
        if (alive && alive->messager() && !alive->messager()->isShutDown())
            startWithoutWaiting(runDetached(alive, QStringLiteral("velmora._poolManager.deletePool(%1);").arg(jsLiteral(id))),
                                QStringLiteral("deletePool"), detachedLogger());
    };

    if (type == QLatin1String("music")) {
        auto sections = sectionDescrJsListToDart(fieldOf(object, "sectionlist"));
        // An empty list is no error: the page is still made, with no sections to show.
        if (sections.isEmpty()) _logger.warn(QStringLiteral("Sectionlist is empty"));
        auto page = std::make_shared<MusicPageDescr>(title, sections);
        const Json& header = fieldOf(object, "header");
        if (!header.is_null()) page->wrapper = _pageHeaderFromObj(header);
        page->actionBtnDescr = _allocActionBtnFromObjOrNull(fieldOf(object, "actionBtn"));
        page->attrs = attrs;
        page->props = props;
        page->destruct = destructor;
        _logger.blue(QStringLiteral("p: ") + page->toString());
        // Applied last, after the parts above have been read without an exception, so a
        // description that fails on its sections, header or button leaves the shown search field
        // and tabs alone.
        setAttrsSafe(attrs);
        return page;
    }
    if (type == QLatin1String("controls")) {
        const Json& controls = fieldOf(object, "controls");
        if (!controls.is_array()) throw AppException(QStringLiteral("\"controls\" must be a list"));
        // The controls go on as raw JSON; the one thing checked here is that they form a list.
        auto page = std::make_shared<ControlsPageDescr>(controls, title);
        page->attrs = attrs;
        page->props = props;
        page->destruct = destructor;
        setAttrsSafe(attrs);
        return page;
    }
    if (type == QLatin1String("webView")) {
        const QString url = textOf(fieldOf(object, "url"), QStringLiteral("url"));
        auto page = std::make_shared<WebViewPageDescr>(title);
        page->attrs = attrs;
        page->props = props;
        page->destruct = [destructor]() {
            destructor();
            detachedLogger().log(QStringLiteral("WebViewPageDescr.destruct: nulling webViewController"));
        };
        const QUrl parsed(url, QUrl::StrictMode);
        if (!parsed.isValid() || parsed.scheme().isEmpty()) {
            _logger.error(QStringLiteral("WebView: bad url=\"%1\"").arg(url));
            return page;
        }
        throw AppException(QStringLiteral("WebView is not supported"));
    }
    throw AppException(QStringLiteral("Wrong branch: ") + type);
}

QList<SectionDescrPtr> PluginSource::sectionDescrJsListToDart(const Json& list) {
    if (!list.is_array()) throw AppException(QStringLiteral("\"sectionlist\" must be a list"));
    QList<SectionDescrPtr> sections;
    int i = 0;
    for (const Json& object : list) {
        const ListType type = toListType(textOf(fieldOf(object, "listType"), QStringLiteral("listType")));
        const int rowsCount = int(integerOf(fieldOf(object, "rowsCount"), QStringLiteral("rowsCount")));
        const Json& itemlist = fieldOf(object, "itemlist");
        // Only the tracklist type holds tracks. Every other list type is read as groups, so a new
        // type that holds tracks must be added to this choice.
        auto items = type == ListType::tracklist ? miJsListToDart(itemlist) : groupsJsListToDart(itemlist);
        auto section = std::make_shared<SectionDescr>(rowsCount, std::move(items));
        const Json& header = fieldOf(object, "header");
        if (!header.is_null()) {
            auto descr = std::make_shared<SectionHeaderDescr>();
            descr->title = optShownTextOf(fieldOf(header, "title"), QStringLiteral("title"));
            descr->subtitle = optShownTextOf(fieldOf(header, "subtitle"), QStringLiteral("subtitle"));
            descr->actionBtnDescr = _allocActionBtnFromObjOrNull(fieldOf(header, "actionBtn"));
            section->header = descr;
        }
        const Json& isBigTile = fieldOf(object, "isBigTile");
        section->isBigTile = isBigTile.is_null() ? false : boolOf(isBigTile, QStringLiteral("isBigTile"));
        // The index is the section's place in the list, counted from 0.
        section->index = i++;
        sections.append(section);
    }
    return sections;
}

template <class Convert> ItemList PluginSource::_itemsJsListToDart(const Json& list, Convert convert) {
    if (!list.is_array()) throw AppException(QStringLiteral("\"itemlist\" must be a list"));
    // All fetches start at once; an address met again starts a new fetch that takes its place.
    auto pictures = std::make_shared<PictureMap>();
    // The work has three steps: queue the fetches, build the items, then tie each item to the
    // pending picture of its address. Nothing here waits for a picture, so the list is returned at
    // once and its pictures are filled in later.
    const std::weak_ptr<PluginSource> weak = weak_from_this();
    for (const Json& object : list) {
        // An entry that is not an object merely has no address here; whether it is an error is
        // left to the conversion below.
        const Json& url = object.is_object() ? fieldOf(object, "thumbnailUrl") : Json();
        if (!url.is_string() || url.get_ref<const std::string&>().empty()) {
            _logger.log(QStringLiteral("Skipping nullish url: \"%1\"").arg(url.is_string() ? textOf(url) : QString()));
            continue;
        }
        const QString address = textOf(url);
        auto pending = std::make_shared<PendingPicture>();
        (*pictures)[address] = pending;
        _queuePicture(address, [pending](std::optional<PictureTag> picture) { pending->settle(std::move(picture)); });
    }
    // Long lists redraw once per batch, short ones after each picture. If the batch size were 5,
    // then 12 items with 12 different addresses would redraw after pictures 5, 10 and 12, the last
    // time because the map has become empty. The counters belong to the source, so a newer list
    // sets them anew for pictures still on their way.
    _pictureBatch = _pictureCountdown = pictures->size() >= size_t(pictureBatchSize) ? pictureBatchSize : 1;
    ItemList items;
    items.reserve(qsizetype(list.size()));
    for (const Json& object : list) items.append(convert(object));
    for (const auto& item : items) {
        const QString url = thumbnailOf(item);
        if (url.isEmpty()) continue;
        // The lookup uses the address the built item reports, which has to equal the one in the
        // JSON; an item without a match gets no picture from here.
        const auto found = pictures->find(url);
        if (found == pictures->end()) continue;
        found->second->then([weak, pictures, url, item = std::weak_ptr<Item>(item)](const std::optional<PictureTag>& picture) {
            const auto self = weak.lock();
            if (!self) return;
            // The item is held weakly, so a list that was dropped meanwhile is not kept alive by
            // its pictures. A failed fetch leaves the item as it was.
            if (const auto alive = item.lock(); alive && picture) alive->setPicture(picture);
            pictures->erase(url);
            // A failed picture counts too, so a batch with failures still redraws.
            if (--self->_pictureCountdown <= 0 || pictures->empty()) {
                self->_pictureCountdown = self->_pictureBatch;
                self->_redrawAfterPictures();
            }
        });
    }
    return items;
}

ItemList PluginSource::miJsListToDart(const Json& list) {
    return _itemsJsListToDart(list, [this](const Json& object) -> ItemPtr { return _miJsToDart(object); });
}

ItemList PluginSource::groupsJsListToDart(const Json& list) {
    // Groups, like tracks, are given this source's id, which ties them to the plugin they came
    // from.
    return _itemsJsListToDart(list, [this](const Json& object) -> ItemPtr { return GroupItem::fromJson(object, _id); });
}

MusicItemPtr PluginSource::_miJsToDart(const Json& object) const {
    // Checked before the conversion, so that a list entry such as a plain string gives a clear
    // message.
    if (!object.is_object()) throw AppException(QStringLiteral("A track must be an object"));
    return MusicItem::fromJson(object, _id);
}

// Unlike the list conversions, this waits for the picture, so the track has it when the caller
// gets it. An empty address or an empty result gives the track without one.
QCoro::Task<MusicItemPtr> PluginSource::_miJsToDartWithPictureAsync(Json object) {
    const auto self = shared_from_this();
    auto track = _miJsToDart(object);
    if (track->thumbnailUrl() && !track->thumbnailUrl()->isEmpty()) {
        auto fetching = fetchPicture(*track->thumbnailUrl());
        if (auto picture = co_await std::move(fetching)) track->setPicture(std::move(picture));
    }
    co_return track;
}

void PluginSource::_redrawAfterPictures() {
    // The picture was set on an object that is already in use, so the raised version is what marks
    // the page as changed. The play queue is raised too, since its tracks may be among those that
    // got a picture.
    if (const auto page = std::dynamic_pointer_cast<MusicPageDescr>(currPage())) ++page->version;
    ++_env.playback.editQueue().version;
    ++_redrawCount;
    _notifyApp();
    if (_hooks.updatePlaybackState) _hooks.updatePlaybackState();
}

QList<TabDescr> PluginSource::_tabsFromJson(const Json& list) const {
    if (!list.is_array()) throw AppException(QStringLiteral("The tabs must be a list"));
    QList<TabDescr> tabs;
    for (const Json& object : list)
        tabs.append(TabDescr{shownTextOf(fieldOf(object, "text"), QStringLiteral("text")),
                             toIconNameOrNull(optTextOf(fieldOf(object, "icon"), QStringLiteral("icon")))});
    return tabs;
}

// Only keys that are present change anything; the others keep what an earlier page set. Null
// attributes change nothing, and a value of the wrong kind throws, after the keys read before it
// have taken effect.
void PluginSource::setAttrsSafe(const Json& attrs) {
    if (attrs.is_null()) {
        _logger.log(QStringLiteral("No attrs"));
        return;
    }
    _logger.blue(QStringLiteral(">>> Page attrs: ") + jsonForLog(attrs));
    if (!attrs.is_object()) throw AppException(QStringLiteral("The attributes must be an object"));
    if (attrs.contains("isShowSearch")) _isShowSearch = boolOf(attrs["isShowSearch"], QStringLiteral("isShowSearch"));
    if (!attrs.contains("tabsNav")) return;
    const Json& nav = attrs["tabsNav"];
    if (!nav.is_object()) throw AppException(QStringLiteral("\"tabsNav\" must be an object"));
    // The type is read before the tabs and the index because it decides where they go. Without a
    // type in this object, the one set earlier decides.
    if (nav.contains("type")) _navType = navTypeOf(textOf(nav["type"], QStringLiteral("type")));
    if (nav.contains("tabs")) {
        // Search tabs are plain texts, while page tabs have a text and an optional icon. With any
        // other type the list is ignored.
        if (_navType == NavType::searchTabs) _searchTabs = textsOf(nav["tabs"], QStringLiteral("tabs"));
        else if (_navType == NavType::tabs) _tabs = _tabsFromJson(nav["tabs"]);
    }
    if (nav.contains("index") && _navType != NavType::none) {
        const int index = int(integerOf(nav["index"], QStringLiteral("index")));
        (_navType == NavType::searchTabs ? _currSearchTabIdx : _currTabIdx) = index;
    }
}

// --- pictures ---

void PluginSource::_queuePicture(QString url, std::function<void(std::optional<PictureTag>)> done) {
    _pictureJobs.push_back({std::move(url), std::move(done)});
    _startPictures();
}

// Called when a job is added and again when one ends, so the queue empties itself with no more
// than picturesInFlight fetches running at a time.
void PluginSource::_startPictures() {
    while (_picturesFetching < picturesInFlight && !_pictureJobs.empty()) {
        auto job = std::move(_pictureJobs.front());
        _pictureJobs.pop_front();
        // Counted before the coroutine is made, because it starts to run at once and gives its
        // place back at its end.
        ++_picturesFetching;
        // The lambda captures nothing and gets its state as parameters: a coroutine keeps its own
        // copies of those, while captures would be gone with the lambda at the end of this
        // statement.
        auto fetching = [](std::weak_ptr<PluginSource> weak, PictureJob job) -> QCoro::Task<> {
            std::optional<PictureTag> picture;
            if (const auto self = weak.lock()) {
                try {
                    auto fetch = self->fetchPicture(job.url);
                    picture = co_await std::move(fetch);
                } catch (...) {
                    detachedLogger().error(QStringLiteral("_gatherPicture: ") + exceptionText(std::current_exception()));
                }
            }
            // Called on every path, also with an empty result after an exception or when the
            // source is gone, so those waiting for the picture are told of a failure too.
            job.done(std::move(picture));
            // Locked anew, since the pointer above ended with its block and the source may have
            // had no other owner. Without a source there is no count to lower and no queue to go
            // on with.
            if (const auto self = weak.lock()) {
                --self->_picturesFetching;
                self->_startPictures();
            }
        }(weak_from_this(), std::move(job));
        startWithoutWaiting(std::move(fetching), QStringLiteral("picture"), detachedLogger());
    }
}

// Looks in the cache first and downloads only when that has nothing. The proxy settings are asked
// for before each download, so a change takes effect with the next picture that is not cached.
QCoro::Task<std::optional<PictureTag>> PluginSource::fetchPicture(QString url) {
    const auto self = shared_from_this();
    // The cache's disk work (its writes sync to disk) runs on workers, never on the interface thread.
    auto reading = runOnWorker([cache = _env.pictureCache, url] { return readCachedPicture(cache, url); });
    if (auto cached = co_await std::move(reading)) co_return cached;
    try {
        auto asking = _run(QStringLiteral("return await velmora._KY('getProxyConfig', {});"));
        const Json config = co_await std::move(asking);
        if (config.is_object()) {
            ProxyConfig proxy;
            for (auto it = config.begin(); it != config.end(); ++it)
                if (it->is_string()) proxy.insert(QString::fromStdString(it.key()), textOf(*it));
            setProxy(*_httpClient, proxy);
        }
    } catch (...) {
        // Not fatal: the download goes on with whatever proxy the client already has.
        _logger.warn(QStringLiteral("proxy config: ") + exceptionText(std::current_exception()));
    }
    auto downloading = downloadPictureAsync(url, *_httpClient);
    auto picture = co_await std::move(downloading);
    if (picture) {
        _logger.log(QStringLiteral("New pic cache: ") + url);
        // The picture is handed over without waiting for the disk. The task has its own copies of
        // the cache, the address and the picture, so it does not need the source any more.
        startWithoutWaiting(cacheInBackground(_env.pictureCache, url, *picture), QStringLiteral("cachePicture"), detachedLogger());
    }
    co_return picture;
}

// --- channels ---


QCoro::Task<> PluginSource::afterPluginLoaded() {
    // This needs the script to have run already, since that is what brings the plugin's object
    // into the engine. An error is not caught here and reaches the caller.
    auto running = _run(QStringLiteral("await %1.initAsync();").arg(_jsName));
    co_await std::move(running);
}

QCoro::Task<> PluginSource::chooseSourceAsync() {
    // Keeps the source alive across the wait, because _notifyApp() below is a call on it. When the
    // script throws, the error goes to the caller and the app is not notified.
    const auto self = shared_from_this();
    _logger.log(QStringLiteral("chooseSource: (\"%1\", \"plugin\")").arg(_id));
    auto running = _run(QStringLiteral("await %1.chooseSourceAsync();").arg(_jsName));
    co_await std::move(running);
    _notifyApp();
}

QCoro::Task<> PluginSource::chooseTabAsync(int index) {
    const auto self = shared_from_this();
    // The chosen index is only passed to the script. _currTabIdx is not touched here; setAttrsSafe
    // sets it from the attributes of a page.
    auto running = _run(QStringLiteral("await %1.chooseTabAsync(%2);").arg(_jsName).arg(index));
    co_await std::move(running);
    _notifyApp();
}

QCoro::Task<> PluginSource::chooseSearchTabAsync(int index) {
    const auto self = shared_from_this();
    auto running = _run(QStringLiteral("await %1.chooseSearchTabAsync(%2);").arg(_jsName).arg(index));
    co_await std::move(running);
    _notifyApp();
}

// Unlike the tab calls, a failure ends here as a warning, so the caller cannot tell it from
// success, and the app is not notified by this method.
QCoro::Task<> PluginSource::chooseGroupAsync(std::shared_ptr<GroupItem> group) {
    const auto self = shared_from_this();
    try {
        auto running = _run(QStringLiteral("await %1.chooseGroupAsync(%2);").arg(_jsName, jsLiteral(group->toJson())));
        co_await std::move(running);
    } catch (...) {
        _logger.warn(exceptionText(std::current_exception()));
    }
}

QCoro::Task<> PluginSource::reloadAsync() {
    const auto self = shared_from_this();
    _logger.log(QStringLiteral("reloadAsync"));
    auto running = _run(QStringLiteral("await %1.reloadAsync();").arg(_jsName));
    co_await std::move(running);
    _notifyApp();
}

QCoro::Task<> PluginSource::searchAsync(QString text) {
    const auto self = shared_from_this();
    const QString literal = jsLiteral(text);
    // Both values go in through one arg() call, which fills all places in a single pass, so a
    // search for "50%1" keeps its "%1". Two calls in a row would replace it inside the text.
    auto running = _run(QStringLiteral("console.log('Search text: ' + %2);\nawait %1.searchAsync(%2);").arg(_jsName, literal));
    co_await std::move(running);
    _notifyApp();
}

QCoro::Task<std::optional<QStringList>> PluginSource::getSuggestionsAsync(QString text) {
    const auto self = shared_from_this();
    const QString literal = jsLiteral(text);
    auto running = _run(QStringLiteral("console.log('getSuggestions text: ' + %2);\nreturn await %1.getSuggestionsAsync(%2);").arg(_jsName, literal));
    const Json answer = co_await std::move(running);
    // No value means the script gave no list at all, which callers can tell from an empty list of
    // suggestions.
    if (!answer.is_array()) co_return std::nullopt;
    QStringList texts;
    // Other kinds of entry are shown as their JSON text, so the number 5 becomes "5" and does not
    // fail the whole list.
    for (const auto& entry : answer) texts.append(entry.is_string() ? textOf(entry) : QString::fromStdString(entry.dump()));
    co_return texts;
}

QCoro::Task<> PluginSource::setPlaybackSourceAsync(MusicItemPtr track) {
    const auto self = shared_from_this();
    _logger.blue(QStringLiteral("setPlaybackSourceAsync"));
    const auto proxy = _proxy;
    try {
        // Only this plugin feeds the play's byte stream.
        _env.playback.byteStreamPlay().asked(proxy->serial());
        auto running = proxy->runCodeInAsyncFunc(jsHead + QStringLiteral("console.log('setPlaybackSourceAsync plugin');\nawait %1.setPlaybackSourceAsync(%2);")
                                                              .arg(_jsName, jsLiteral(track->toJson())));
        co_await std::move(running);
    } catch (...) {
        _logger.warn(QStringLiteral("Error in setPlaybackSourceAsync rethrow"));
        // The error is passed on after the log entry, so the caller learns that the track has no
        // playback source.
        throw;
    }
}

QCoro::Task<bool> PluginSource::seekAsync(qint64 positionMs) {
    const auto self = shared_from_this();
    // A plugin without the function answers false, just like one that has it and does not want to
    // prevent anything.
    auto running = _run(QStringLiteral("if (typeof %1.seekAsync !== 'function') {\n"
                                       "  console.log('seekAsync function not implemented');\n  return false;\n}\n"
                                       "const prevent = await %1.seekAsync(%2);\nconsole.log('seekAsync prevent:', prevent);\nreturn prevent;")
                            .arg(_jsName)
                            .arg(positionMs));
    const Json answer = co_await std::move(running);
    // A plugin that has the function must return true or false; one that returns nothing ends in
    // this exception.
    if (!answer.is_boolean()) throw AppException(QStringLiteral("seekAsync must answer a boolean"));
    co_return answer.get<bool>();
}

QCoro::Task<QList<ItemAction>> PluginSource::buildActionsAsync(IndexedItem item, int sectionIndex) {
    const auto self = shared_from_this();
    try {
        // The list is first left in the engine as velmora._actions and only then read by
        // _buildJsActionsAsync, so the two steps must stay in this order.
        auto asking = _run(QStringLiteral("velmora._actions = await %1.buildActionsAsync(%2, %3);")
                               .arg(_jsName, jsLiteral(item.toJson()))
                               .arg(sectionIndex));
        co_await std::move(asking);
        auto building = _buildJsActionsAsync();
        co_return co_await std::move(building);
    } catch (...) {
        // An error in either step is logged and ends in an empty list, so the caller simply has no
        // actions to offer.
        _logger.error(QStringLiteral("buildActionsAsync: ") + exceptionText(std::current_exception()));
    }
    co_return QList<ItemAction>{};
}

QCoro::Task<QList<ItemAction>> PluginSource::buildMultiActionsAsync(SortedSelection selection, std::function<void()>) {
    const auto self = shared_from_this();
    // The selection becomes an object with a list for each key, in the selection's order: two
    // items under "a" and one under "b" give {"a": [item, item], "b": [item]}.
    Json map = Json::object();
    for (const auto& [key, entries] : selection) {
        Json list = Json::array();
        for (const auto& entry : entries) list.push_back(entry.toJson());
        map[key.toStdString()] = list;
    }
    const QString text = jsonForLog(map);
    _logger.blue(QStringLiteral("selectionMapJson=\"%1\"").arg(text));
    try {
        auto asking = _run(QStringLiteral("velmora._actions = await %1.buildMultiActionsAsync(%2);").arg(_jsName, jsLiteral(map)));
        co_await std::move(asking);
        auto building = _buildJsActionsAsync();
        co_return co_await std::move(building);
    } catch (const std::exception& error) {
        _logger.error(QStringLiteral("buildMultiActionsAsync: %1, %2").arg(exceptionText(std::current_exception()), QString::fromLatin1(typeid(error).name())));
    }
    co_return QList<ItemAction>{};
}

QCoro::Task<> PluginSource::triggerEventAsync(QString name, SourceEventArgs args) {
    const auto self = shared_from_this();
    const Json arguments = args.toJson();
    _logger.log(QStringLiteral("Event \"%1\" arguments: %2").arg(name, jsonForLog(arguments)));
    // The two settings events go to the plugin's settings object, whose hooks get no arguments.
    // They return early, so no handler with an "on" name is looked up for them.
    if (name == SourceEvent::PluginSettingsOpen || name == SourceEvent::PluginSettingsClose) {
        const QString hook = name == SourceEvent::PluginSettingsOpen ? QStringLiteral("onOpen") : QStringLiteral("onClose");
        auto running = _run(QStringLiteral("return await %1.settings.%2();").arg(_jsName, hook));
        const Json answer = co_await std::move(running);
        _logger.blue(QStringLiteral("resp: ") + jsonForLog(answer));
        co_return;
    }
    // The handler's name is "on" and the event's name, so an event "Play" is handled by "onPlay".
    // As a literal it serves both as the key and as the text in the log.
    const QString member = jsLiteral(QStringLiteral("on") + name);
    // A missing handler gives a warning in the script's console and no error, so a plugin needs to
    // write only the handlers it wants. The function was taken off its object, so fn.call hands
    // the plugin back to it as "this".
    auto running = _run(QStringLiteral("const fn = %1[%2];\n"
                                       "if (typeof fn !== 'function') {\n  console.warn('[%1] function', %2, \"doesn't exist.\");\n  return;\n}\n"
                                       "const answer = await fn.call(%1, %3);\nconsole.log('[%1] event returned:', answer);")
                            .arg(_jsName, member, jsLiteral(arguments)));
    co_await std::move(running);
}
