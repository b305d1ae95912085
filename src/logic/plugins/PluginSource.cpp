#include "logic/plugins/PluginSource.h"

#include "logic/Exception.h"
#include "logic/MusicItem.h"
#include "logic/async.h"
#include "logic/files.h"
#include "logic/fs/download_funcs.h"
#include "logic/playback/Playback.h"
#include "logic/plugins/JsText.h"
#include "logic/plugins/PluginSavePath.h"
#include "logic/utils.h"
#include "logic/utils_host.h"
#include "logic/webFileCache.h"
#include "states/DownloadsState.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>

#include <limits>

namespace {
const QString jsHead = QStringLiteral("// js\n");

// The log of work that may end after its source is gone (pool requests, picture fetches).
Logger& detachedLogger() {
    static Logger logger(QStringLiteral("📗 PluginSource: "));
    return logger;
}

// A page's destructor runs once, whichever way the page leaves its stack.
void destructOnce(const PageDescrPtr& page) {
    if (auto destruct = std::exchange(page->destruct, nullptr)) destruct();
}

// --- reading the script's arguments; wrong types fail the call instead of crashing ---

const Json& fieldOf(const Json& object, const char* key) {
    static const Json null;
    if (!object.is_object()) throw AppException(QStringLiteral("The argument must be an object"));
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

qint64 integerOf(const Json& value, const QString& what, qint64 min = std::numeric_limits<int>::min(),
                 qint64 max = std::numeric_limits<int>::max()) {
    qint64 n = 0;
    if (value.is_number_integer()) n = value.get<qint64>();
    else if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!(d == std::floor(d)) || d < double(min) || d > double(max))
            throw AppException(QStringLiteral("%1 must be a whole number in range").arg(what));
        n = qint64(d);
    } else throw AppException(QStringLiteral("%1 must be a number").arg(what));
    if (n < min || n > max) throw AppException(QStringLiteral("%1 is out of range: %2").arg(what).arg(n));
    return n;
}

int indexOf(const Json& value, const QString& what, qsizetype min, qsizetype max) {
    return int(integerOf(value, what, min, max));
}

bool boolOf(const Json& value, const QString& what) {
    if (!value.is_boolean()) throw AppException(QStringLiteral("%1 must be a boolean").arg(what));
    return value.get<bool>();
}

QStringList textsOf(const Json& value, const QString& what) {
    if (!value.is_array()) throw AppException(QStringLiteral("%1 must be a list of texts").arg(what));
    QStringList texts;
    for (const auto& entry : value) texts.append(textOf(entry, what));
    return texts;
}

std::optional<QString> optTextOf(const Json& value, const QString& what) {
    if (value.is_null()) return std::nullopt;
    return textOf(value, what);
}

// A title, subtitle or message the interface shows, cut to what it shows.
std::optional<QString> optShownTextOf(const Json& value, const QString& what) {
    if (value.is_null()) return std::nullopt;
    return shownTextOf(value, what);
}

QByteArray bytesOf(const Json& value) {
    if (!value.is_array()) throw AppException(QStringLiteral("bytes must be a list of byte values"));
    QByteArray bytes;
    bytes.reserve(qsizetype(value.size()));
    for (const auto& b : value) bytes.append(char(integerOf(b, QStringLiteral("A byte"), 0, 255)));
    return bytes;
}

Json orNull(const std::optional<QString>& text) { return text ? jsonText(*text) : Json(nullptr); }

NavType navTypeOf(const QString& name) {
    if (name == QLatin1String("tabs")) return NavType::tabs;
    if (name == QLatin1String("searchTabs")) return NavType::searchTabs;
    return NavType::none;
}

QString thumbnailOf(const ItemPtr& item) {
    if (const auto track = std::dynamic_pointer_cast<MusicItem>(item)) return track->thumbnailUrl().value_or(QString());
    if (const auto group = std::dynamic_pointer_cast<GroupItem>(item)) return group->thumbnailUrl.value_or(QString());
    return {};
}

QCoro::Task<Json> keepAlive(std::shared_ptr<PluginSource> self, QCoro::Task<Json> task) {
    Json result = co_await std::move(task);
    (void)self;
    co_return result;
}

QCoro::Task<Json> nullAfter(QCoro::Task<> task) {
    co_await std::move(task);
    co_return Json(nullptr);
}

// The pending picture of one address, shared by the items that wait for it.
struct PendingPicture {
    bool done = false;
    std::optional<PictureTag> picture;
    std::vector<std::function<void(const std::optional<PictureTag>&)>> waiters;

    void settle(std::optional<PictureTag> result) {
        done = true;
        picture = std::move(result);
        auto callbacks = std::move(waiters);
        for (auto& callback : callbacks) callback(picture);
    }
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

QCoro::Task<> runAction(std::weak_ptr<PluginSource> weak, std::shared_ptr<DartJsProxy> proxy, QString pool, QString name) {
    if (weak.expired()) co_return;
    detachedLogger().log(QStringLiteral("Calling dialog func"));
    auto running = proxy->runCodeInAsyncFunc(jsHead + QStringLiteral("await velmora._poolManager.getPool(%1).get(%2)();")
                                                          .arg(jsLiteral(pool), jsLiteral(name)));
    co_await std::move(running);
}

QCoro::Task<> runDetached(std::shared_ptr<DartJsProxy> proxy, QString code) {
    auto running = proxy->runCodeInAsyncFunc(jsHead + code);
    co_await std::move(running);
}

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
    return std::shared_ptr<PluginSource>(new PluginSource(std::move(id), std::move(proxy), std::move(title),
                                                          std::move(settings), env, std::move(hooks),
                                                          std::move(tapHandlers)));
}

PluginSource::PluginSource(QString id, std::shared_ptr<DartJsProxy> proxy, QString title, JsonStorage settings,
                           PluginSourceEnv env, PluginSourceHooks hooks, PluginSourceTapHandlers tapHandlers)
    : _id(std::move(id)), _proxy(std::move(proxy)), _title(std::move(title)), _env(env), _hooks(std::move(hooks)),
      _tapHandlers(std::move(tapHandlers)), _settings(std::move(settings)), _httpClient(makeHttpClient()) {}

PluginSource::~PluginSource() {
    for (const auto& connection : _connections) QObject::disconnect(connection);
    // An unloaded source leaves no page pools behind in an engine that lives on.
    for (auto& [name, stack] : _pageStacks) _clearWithDestructors(stack);
}

QCoro::Task<Json> PluginSource::_run(QString code) {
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
    _logger.error(QStringLiteral("logger.error: Wrong page stack name \"%1\"").arg(_currPageStackName));
    static PageStack lost;
    lost.clear();  // a page pushed now is lost
    return lost;
}

PageDescrPtr PluginSource::currPage() const {
    const auto found = _pageStacks.find(_currPageStackName);
    if (found == _pageStacks.end() || found->second.isEmpty()) return nullptr;
    return found->second.last();
}

PageDescrPtr PluginSource::_topPage() {
    auto& stack = _currPageStack();
    if (stack.isEmpty()) throw AppException(QStringLiteral("The page stack \"%1\" is empty").arg(_currPageStackName));
    return stack.last();
}

MusicPageDescrPtr PluginSource::_currMusicPage() {
    auto page = std::dynamic_pointer_cast<MusicPageDescr>(_topPage());
    if (!page) throw AppException(QStringLiteral("The current page is not a music page"));
    return page;
}

QString PluginSource::currPageId() const {
    const auto found = _pageStacks.find(_currPageStackName);
    const qsizetype length = found == _pageStacks.end() ? 0 : found->second.size();
    return _currPageStackName + QLatin1Char('.') + QString::number(length - 1);
}

void PluginSource::_removeLastWithDestructor(PageStack& stack) {
    if (stack.isEmpty()) return;
    destructOnce(stack.takeLast());
}

void PluginSource::_clearWithDestructors(PageStack& stack) {
    while (!stack.isEmpty()) _removeLastWithDestructor(stack);
}

bool PluginSource::canBack() const {
    const auto found = _pageStacks.find(_currPageStackName);
    return found != _pageStacks.end() && found->second.size() >= 2;
}

bool PluginSource::back() {
    auto& stack = _currPageStack();
    if (stack.size() <= 1) return true;
    _removeLastWithDestructor(stack);
    setAttrsSafe(stack.last()->attrs);
    _logger.log(printPageStacks());
    auto event = triggerEventAsync(SourceEvent::AfterBack, SourceEventArgs());
    startWithoutWaiting(std::move(event), QStringLiteral("AfterBack"), _logger);
    return false;
}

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
    const Json& text = fieldOf(object, "text");
    button->text = text.is_null() ? QString() : textOf(text, QStringLiteral("text"));
    button->icon = toIconNameOrNull(optTextOf(fieldOf(object, "icon"), QStringLiteral("icon")));
    const QString callbackName = textOf(fieldOf(object, "_callbackName"), QStringLiteral("_callbackName"));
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
        pending->then([weak, header = std::weak_ptr<PageHeaderDescr>(header)](const std::optional<PictureTag>& picture) {
            const auto self = weak.lock();
            const auto alive = header.lock();
            if (!self || !alive) return;
            alive->picture = picture;
            self->_redrawAfterPictures();
        });
        _queuePicture(*url, [pending](std::optional<PictureTag> picture) { pending->settle(std::move(picture)); });
    }
    return header;
}

PageDescrPtr PluginSource::pageDescrFromMap(const Json& object, const QString& id) {
    startWithoutWaiting(runDetached(_proxy, QStringLiteral("velmora._poolManager.makePool(%1);").arg(jsLiteral(id))),
                        QStringLiteral("makePool"), detachedLogger());
    const QString type = textOf(fieldOf(object, "type"), QStringLiteral("type"));
    const Json& titleJson = fieldOf(object, "title");
    const QString title = titleJson.is_null() ? QString() : shownTextOf(titleJson, QStringLiteral("title"));
    const Json& attrs = fieldOf(object, "attrs");
    if (!attrs.is_null() && !attrs.is_object()) throw AppException(QStringLiteral("\"attrs\" must be an object or null"));
    const Json& propsJson = fieldOf(object, "props");
    if (!propsJson.is_null() && !propsJson.is_object()) throw AppException(QStringLiteral("\"props\" must be an object"));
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
        if (sections.isEmpty()) _logger.warn(QStringLiteral("Sectionlist is empty"));
        auto page = std::make_shared<MusicPageDescr>(title, sections);
        const Json& header = fieldOf(object, "header");
        if (!header.is_null()) page->wrapper = _pageHeaderFromObj(header);
        page->actionBtnDescr = _allocActionBtnFromObjOrNull(fieldOf(object, "actionBtn"));
        page->attrs = attrs;
        page->props = props;
        page->destruct = destructor;
        _logger.blue(QStringLiteral("p: ") + page->toString());
        setAttrsSafe(attrs);
        return page;
    }
    if (type == QLatin1String("controls")) {
        const Json& controls = fieldOf(object, "controls");
        if (!controls.is_array()) throw AppException(QStringLiteral("\"controls\" must be a list"));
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
        section->index = i++;
        sections.append(section);
    }
    return sections;
}

template <class Convert> ItemList PluginSource::_itemsJsListToDart(const Json& list, Convert convert) {
    if (!list.is_array()) throw AppException(QStringLiteral("\"itemlist\" must be a list"));
    // All fetches start at once; an address met again starts a new fetch that takes its place.
    auto pictures = std::make_shared<PictureMap>();
    const std::weak_ptr<PluginSource> weak = weak_from_this();
    for (const Json& object : list) {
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
    _pictureBatch = _pictureCountdown = pictures->size() >= size_t(pictureBatchSize) ? pictureBatchSize : 1;
    ItemList items;
    items.reserve(qsizetype(list.size()));
    for (const Json& object : list) items.append(convert(object));
    for (const auto& item : items) {
        const QString url = thumbnailOf(item);
        if (url.isEmpty()) continue;
        const auto found = pictures->find(url);
        if (found == pictures->end()) continue;
        found->second->then([weak, pictures, url, item = std::weak_ptr<Item>(item)](const std::optional<PictureTag>& picture) {
            const auto self = weak.lock();
            if (!self) return;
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
    return _itemsJsListToDart(list, [this](const Json& object) -> ItemPtr { return GroupItem::fromJson(object, _id); });
}

MusicItemPtr PluginSource::_miJsToDart(const Json& object) const {
    if (!object.is_object()) throw AppException(QStringLiteral("A track must be an object"));
    return MusicItem::fromJson(object, _id);
}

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
    if (nav.contains("type")) _navType = navTypeOf(textOf(nav["type"], QStringLiteral("type")));
    if (nav.contains("tabs")) {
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

void PluginSource::_startPictures() {
    while (_picturesFetching < picturesInFlight && !_pictureJobs.empty()) {
        auto job = std::move(_pictureJobs.front());
        _pictureJobs.pop_front();
        ++_picturesFetching;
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
            job.done(std::move(picture));
            if (const auto self = weak.lock()) {
                --self->_picturesFetching;
                self->_startPictures();
            }
        }(weak_from_this(), std::move(job));
        startWithoutWaiting(std::move(fetching), QStringLiteral("picture"), detachedLogger());
    }
}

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
        _logger.warn(QStringLiteral("proxy config: ") + exceptionText(std::current_exception()));
    }
    auto downloading = downloadPictureAsync(url, *_httpClient);
    auto picture = co_await std::move(downloading);
    if (picture) {
        _logger.log(QStringLiteral("New pic cache: ") + url);
        startWithoutWaiting(cacheInBackground(_env.pictureCache, url, *picture), QStringLiteral("cachePicture"), detachedLogger());
    }
    co_return picture;
}

// --- channels ---

#define SYNC(body) [](PluginSource& s, Json arg) -> ChannelResult { (void)s; (void)arg; body }
#define ASYNC(call) [](PluginSource& s, Json arg) -> ChannelResult { (void)arg; return call; }

const std::vector<std::pair<QString, PluginSource::Handler>>& PluginSource::channelTable() {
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
        {QStringLiteral("playback.pushBufferAsync"), SYNC(
            return [](Playback& playback, QByteArray bytes) -> QCoro::Task<Json> {
                auto pushing = playback.pushBufferAsync(std::move(bytes));
                co_return Json(co_await std::move(pushing));
            }(s._env.playback, bytesOf(arg));)},
        {QStringLiteral("playback.flushBuffersAsync"), ASYNC(nullAfter(s._env.playback.flushBuffersAsync()))},
        {QStringLiteral("playback.setPositionAsync"), SYNC(s._env.playback.setPosition(integerOf(fieldOf(arg, "milliseconds"), QStringLiteral("milliseconds"), 0, std::numeric_limits<qint64>::max())); return Json(nullptr);)},
        {QStringLiteral("playback.addEventListener_counterUpdate"), SYNC(
            const std::weak_ptr<PluginSource> weak = s.weak_from_this();
            s._connections.push_back(QObject::connect(&s._env.playback, &Playback::positionChanged, [weak](qint64 ms) {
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

const QStringList& PluginSource::channelNames() {
    static const QStringList names = [] {
        QStringList list;
        for (const auto& [name, handler] : channelTable()) list.append(name);
        return list;
    }();
    return names;
}

QCoro::Task<> PluginSource::PS(QString name, Handler handler) {
    const std::weak_ptr<PluginSource> weak = weak_from_this();
    Logger* logger = &_logger;
    const QString id = _id;
    auto registering = _proxy->onMessage(QStringLiteral("PS.") + name, [weak, handler, name, id](Json arg) -> ChannelResult {
        const auto self = weak.lock();
        if (!self) {
            detachedLogger().error(QStringLiteral("[%1] PS.%2: the source is gone").arg(id, name));
            throw AppException(QStringLiteral("The plugin source is gone"));
        }
        ChannelResult result = handler(*self, std::move(arg));
        if (auto* task = std::get_if<QCoro::Task<Json>>(&result)) return keepAlive(self, std::move(*task));
        return result;
    });
    (void)logger;
    co_await std::move(registering);
}

QCoro::Task<> PluginSource::initAsync() {
    const auto self = shared_from_this();
    const ProxyConfig config = pickProxyConfig();
    _logger.blue(QStringLiteral("proxyConfig ") + proxyConfigForLog(config));
    startWithoutWaiting(_env.playback.setHttpProxy(config.value(QStringLiteral("http_proxy"))), QStringLiteral("setHttpProxy"), detachedLogger());
    for (const auto& [name, handler] : channelTable()) {
        auto registering = PS(name, handler);
        co_await std::move(registering);
    }
    _logger.debug(QStringLiteral("Async Inited"));
}

// --- channels with more to do ---

QCoro::Task<Json> PluginSource::_setPlayerSource(MusicItemPtr track, bool byteStream) {
    const auto self = shared_from_this();
    auto setting = byteStream ? _env.playback.setByteStreamSourceAsync(track) : _env.playback.setUrlSourceAsync(track);
    co_await std::move(setting);
    // The script sends a copy of the queue's track: the length the player learnt belongs to the
    // track in the queue, whose end the position ticker waits for.
    const auto current = _env.playback.getCurrentMusicItem();
    if (current && current != track && current->sourceId == _id && current->id == track->id &&
        track->duration.count() > 0)
        current->duration = track->duration;
    co_return Json(nullptr);
}

QCoro::Task<Json> PluginSource::_setTrack(Json arg) {
    const auto self = shared_from_this();
    const Json& miJson = fieldOf(arg, "mi");
    auto& queue = _env.playback.editQueue();
    const int index = indexOf(fieldOf(arg, "index"), QStringLiteral("index"), 0, queue.items.size() - 1);
    auto converting = _miJsToDartWithPictureAsync(miJson);
    const auto track = co_await std::move(converting);
    if (index >= queue.items.size()) throw AppException(QStringLiteral("No track at %1").arg(index));
    queue.setAt(index, *track);
    co_return Json(nullptr);
}

QCoro::Task<Json> PluginSource::_updateThumbnailFromUrl(Json arg) {
    const auto self = shared_from_this();
    const QString id = textOf(fieldOf(arg, "id"), QStringLiteral("id"));
    const QString url = textOf(fieldOf(arg, "url"), QStringLiteral("url"));
    const MusicItemPtr track = _hooks.findMusicItem ? _hooks.findMusicItem(id) : nullptr;
    if (!track) {
        _logger.error(QStringLiteral("[updateThumbnailFromUrlAsync]: MusicItem not found"));
        co_return Json(false);
    }
    auto fetching = fetchPicture(url);
    const auto picture = co_await std::move(fetching);
    track->setThumbnailUrl(url);
    track->setPicture(picture);
    _notifyApp();
    co_return Json(picture.has_value());
}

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
    return pluginTrackSavePath(QStringLiteral("/music"), escapeFilename(track.title()), track.extension).has_value();
}
} // namespace

QCoro::Task<Json> PluginSource::_saveCachedMi(Json arg) {
    const auto self = shared_from_this();
    _logger.blue(jsonForLog(arg));
    auto converting = _miJsToDartWithPictureAsync(fieldOf(arg, "mi"));
    const auto track = co_await std::move(converting);
    if (!isSafeToSave(*track)) co_return Json("FILE_WRITE_FAILED");
    if (!_tapHandlers.saveCachedMiAsync) co_return Json("INVALID_SOURCE_DIR");
    auto saving = _tapHandlers.saveCachedMiAsync(track);
    co_return orNull(co_await std::move(saving));
}

QCoro::Task<Json> PluginSource::_saveMi(Json arg) {
    const auto self = shared_from_this();
    const QByteArray bytes = bytesOf(fieldOf(arg, "bytes"));
    auto converting = _miJsToDartWithPictureAsync(fieldOf(arg, "mi"));
    const auto track = co_await std::move(converting);
    if (!isSafeToSave(*track)) co_return Json("FILE_WRITE_FAILED");
    if (!_tapHandlers.saveMiAsync) co_return Json("INVALID_SOURCE_DIR");
    auto saving = _tapHandlers.saveMiAsync(track, bytes);
    co_return orNull(co_await std::move(saving));
}

ChannelResult PluginSource::_download(Json arg) {
    const QString poolName = textOf(fieldOf(arg, "poolName"), QStringLiteral("poolName"));
    const DownloadType type = downloadTypeFromString(textOf(fieldOf(arg, "downloadType"), QStringLiteral("downloadType")));
    const QString id = textOf(fieldOf(arg, "id"), QStringLiteral("id"));
    const QString text = textOf(fieldOf(arg, "text"), QStringLiteral("text"));
    const QString key = DownloadsState::fmt(type, _id, id);
    const std::weak_ptr<DartJsProxy> proxy = _proxy;
    std::function<QCoro::Task<std::optional<Json>>()> fetch = [proxy, poolName]() -> QCoro::Task<std::optional<Json>> {
        return [](std::weak_ptr<DartJsProxy> weak, QString pool) -> QCoro::Task<std::optional<Json>> {
            const auto alive = weak.lock();
            if (!alive) co_return std::nullopt;
            auto running = alive->runCodeInAsyncFunc(
                jsHead + QStringLiteral("return await velmora._poolManager.getPool(%1).get('fetch')();").arg(jsLiteral(pool)));
            Json result = co_await std::move(running);
            if (result.is_null()) co_return std::nullopt;
            co_return result;
        }(proxy, poolName);
    };
    std::function<QCoro::Task<>()> abort = [proxy, poolName]() -> QCoro::Task<> {
        const auto alive = proxy.lock();
        if (!alive) return []() -> QCoro::Task<> { co_return; }();
        return runDetached(alive, QStringLiteral("velmora._poolManager.getPool(%1).get('abort')();").arg(jsLiteral(poolName)));
    };
    auto downloading = _env.downloads.download<Json>(key, text, std::move(fetch), std::move(abort));
    return [](QCoro::Task<std::optional<Json>> task) -> QCoro::Task<Json> {
        const auto result = co_await std::move(task);
        co_return result ? *result : Json(nullptr);
    }(std::move(downloading));
}

ChannelResult PluginSource::_showActionsDialog(Json arg) {
    std::optional<QPointF> tapPos;
    if (arg.is_object() && arg.contains("tapPos") && !arg["tapPos"].is_null()) {
        const Json& pos = arg["tapPos"];
        if (!pos.is_array() || pos.size() != 2 || !pos[0].is_number() || !pos[1].is_number())
            throw AppException(QStringLiteral("\"tapPos\" must be two numbers"));
        tapPos = QPointF(pos[0].get<double>(), pos[1].get<double>());
    }
    return [](std::shared_ptr<PluginSource> self, std::optional<QPointF> pos) -> QCoro::Task<Json> {
        auto building = self->_buildJsActionsAsync();
        const QList<ItemAction> actions = co_await std::move(building);
        const QString pool = self->_lastActionsPool;
        if (self->_tapHandlers.showActionsDialog) {
            const std::weak_ptr<PluginSource> weak = self;
            self->_tapHandlers.showActionsDialog(actions, pos, [weak, pool]() {
                if (const auto alive = weak.lock()) {
                    alive->_logger.log(QStringLiteral("free actions pool"), QStringLiteral("green"));
                    alive->freeActionsPool(pool);
                }
            });
        }
        co_return Json(nullptr);
    }(shared_from_this(), tapPos);
}

void PluginSource::_onCounterUpdate(qint64 ms) {
    const auto current = _env.playback.getCurrentMusicItem();
    if (!current || current->sourceId != _id) return;
    // One update in flight at a time: a slow script gets the latest position, never a backlog.
    if (_counterInFlight) {
        _counterPending = ms;
        return;
    }
    _sendCounter(ms);
}

void PluginSource::_sendCounter(qint64 ms) {
    _counterInFlight = true;
    const std::weak_ptr<PluginSource> weak = weak_from_this();
    auto sending = [](std::weak_ptr<PluginSource> weak, std::shared_ptr<DartJsProxy> proxy, qint64 ms) -> QCoro::Task<> {
        try {
            auto running = proxy->runCodeInAsyncFunc(
                jsHead + QStringLiteral("await velmora.playback.eventListeners.counterUpdate?.(%1);").arg(ms));
            co_await std::move(running);
        } catch (...) {
        }
        const auto self = weak.lock();
        if (!self) co_return;
        self->_counterInFlight = false;
        if (const auto next = std::exchange(self->_counterPending, std::nullopt)) self->_sendCounter(*next);
    }(weak, _proxy, ms);
    startWithoutWaiting(std::move(sending), QStringLiteral("counterUpdate"), _logger);
}

// --- actions ---

QCoro::Task<QList<ItemAction>> PluginSource::_buildJsActionsAsync() {
    const auto self = shared_from_this();
    // Each menu has its own pool, so two menus open one after the other keep their callbacks.
    const QString pool = QStringLiteral("actionsPool.%1").arg(++_actionsMenus);
    _lastActionsPool = pool;
    auto running = _run(QStringLiteral("const pool = velmora._poolManager.makePool(%1);\n"
                                       "return (velmora._actions ?? []).map((a) => ({text: a.text ?? '', icon: a.icon ?? null, "
                                       "_callbackName: pool.add(a.callback)}));")
                            .arg(jsLiteral(pool)));
    const Json list = co_await std::move(running);
    if (!list.is_array()) throw AppException(QStringLiteral("The actions must be a list"));
    QList<ItemAction> actions;
    const std::weak_ptr<PluginSource> weak = self;
    for (const Json& object : list) {
        ItemAction action;
        action.text = textOf(fieldOf(object, "text"), QStringLiteral("text"));
        // Item actions always show an icon: one the script leaves out gets the menu's dots.
        action.icon = toIconNameOrNull(optTextOf(fieldOf(object, "icon"), QStringLiteral("icon"))).value_or(IconName::dots_three_vertical);
        const QString callback = textOf(fieldOf(object, "_callbackName"), QStringLiteral("_callbackName"));
        const std::shared_ptr<DartJsProxy> proxy = _proxy;
        action.onTap = [weak, proxy = std::weak_ptr<DartJsProxy>(proxy), pool, callback](const DialogFuncs&) -> QCoro::Task<> {
            const auto alive = proxy.lock();
            if (!alive) return []() -> QCoro::Task<> { co_return; }();
            return runAction(weak, alive, pool, callback);
        };
        actions.append(std::move(action));
    }
    co_return actions;
}

void PluginSource::freeActionsPool(const QString& poolName) {
    _start(QStringLiteral("velmora._poolManager.deletePool(%1);").arg(jsLiteral(poolName)), QStringLiteral("deletePool"));
}

// --- Source operations ---

QCoro::Task<> PluginSource::afterPluginLoaded() {
    auto running = _run(QStringLiteral("await %1.initAsync();").arg(_jsName));
    co_await std::move(running);
}

QCoro::Task<> PluginSource::chooseSourceAsync() {
    const auto self = shared_from_this();
    _logger.log(QStringLiteral("chooseSource: (\"%1\", \"plugin\")").arg(_id));
    auto running = _run(QStringLiteral("await %1.chooseSourceAsync();").arg(_jsName));
    co_await std::move(running);
    _notifyApp();
}

QCoro::Task<> PluginSource::chooseTabAsync(int index) {
    const auto self = shared_from_this();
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
    auto running = _run(QStringLiteral("console.log('Search text: ' + %2);\nawait %1.searchAsync(%2);").arg(_jsName, literal));
    co_await std::move(running);
    _notifyApp();
}

QCoro::Task<std::optional<QStringList>> PluginSource::getSuggestionsAsync(QString text) {
    const auto self = shared_from_this();
    const QString literal = jsLiteral(text);
    auto running = _run(QStringLiteral("console.log('getSuggestions text: ' + %2);\nreturn await %1.getSuggestionsAsync(%2);").arg(_jsName, literal));
    const Json answer = co_await std::move(running);
    if (!answer.is_array()) co_return std::nullopt;
    QStringList texts;
    for (const auto& entry : answer) texts.append(entry.is_string() ? textOf(entry) : QString::fromStdString(entry.dump()));
    co_return texts;
}

QCoro::Task<> PluginSource::setPlaybackSourceAsync(MusicItemPtr track) {
    const auto self = shared_from_this();
    _logger.blue(QStringLiteral("setPlaybackSourceAsync"));
    try {
        auto running = _run(QStringLiteral("console.log('setPlaybackSourceAsync plugin');\nawait %1.setPlaybackSourceAsync(%2);")
                                .arg(_jsName, jsLiteral(track->toJson())));
        co_await std::move(running);
    } catch (...) {
        _logger.warn(QStringLiteral("Error in setPlaybackSourceAsync rethrow"));
        throw;
    }
}

QCoro::Task<bool> PluginSource::seekAsync(qint64 positionMs) {
    const auto self = shared_from_this();
    auto running = _run(QStringLiteral("if (typeof %1.seekAsync !== 'function') {\n"
                                       "  console.log('seekAsync function not implemented');\n  return false;\n}\n"
                                       "const prevent = await %1.seekAsync(%2);\nconsole.log('seekAsync prevent:', prevent);\nreturn prevent;")
                            .arg(_jsName)
                            .arg(positionMs));
    const Json answer = co_await std::move(running);
    if (!answer.is_boolean()) throw AppException(QStringLiteral("seekAsync must answer a boolean"));
    co_return answer.get<bool>();
}

QCoro::Task<QList<ItemAction>> PluginSource::buildActionsAsync(IndexedItem item, int sectionIndex) {
    const auto self = shared_from_this();
    try {
        auto asking = _run(QStringLiteral("velmora._actions = await %1.buildActionsAsync(%2, %3);")
                               .arg(_jsName, jsLiteral(item.toJson()))
                               .arg(sectionIndex));
        co_await std::move(asking);
        auto building = _buildJsActionsAsync();
        co_return co_await std::move(building);
    } catch (...) {
        _logger.error(QStringLiteral("buildActionsAsync: ") + exceptionText(std::current_exception()));
    }
    co_return QList<ItemAction>{};
}

QCoro::Task<QList<ItemAction>> PluginSource::buildMultiActionsAsync(SortedSelection selection, std::function<void()>) {
    const auto self = shared_from_this();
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
    if (name == SourceEvent::PluginSettingsOpen || name == SourceEvent::PluginSettingsClose) {
        const QString hook = name == SourceEvent::PluginSettingsOpen ? QStringLiteral("onOpen") : QStringLiteral("onClose");
        auto running = _run(QStringLiteral("return await %1.settings.%2();").arg(_jsName, hook));
        const Json answer = co_await std::move(running);
        _logger.blue(QStringLiteral("resp: ") + jsonForLog(answer));
        co_return;
    }
    const QString member = jsLiteral(QStringLiteral("on") + name);
    auto running = _run(QStringLiteral("const fn = %1[%2];\n"
                                       "if (typeof fn !== 'function') {\n  console.warn('[%1] function', %2, \"doesn't exist.\");\n  return;\n}\n"
                                       "const answer = await fn.call(%1, %3);\nconsole.log('[%1] event returned:', answer);")
                            .arg(_jsName, member, jsLiteral(arguments)));
    co_await std::move(running);
}
