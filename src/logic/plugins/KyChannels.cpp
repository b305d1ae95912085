/*
 * Binds the script-facing "KY." names to C++ handlers that check their JSON argument and then
 * fetch over HTTP, read files, change settings, decode bytes or log. registerAll wraps the network
 * and file handlers in gated, which looks at the plugin's rights on each call. A handler answers
 * with a Json at once or with a task. A fetch goes from newFetcher, which copies the current
 * proxy, TLS and timeout settings, through clientFor and fetchLater to responseObject, whose
 * functions let the script read the body. Setting changes reach only fetchers made afterwards, and
 * after close newFetcher throws.
 */
#include "logic/plugins/KyChannels.h"

#include "logic/Exception.h"
#include "logic/KyJsRuntime.h"
#include "logic/async.h"
#include "logic/plugins/JsText.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {
// Gives null both for a missing key and for a value that is no object, so lookups can be chained.
// A key that holds JSON null gives a non-null pointer, so callers that accept null test is_null()
// themselves.
const Json* field(const Json& map, const char* key) {
    if (!map.is_object()) return nullptr;
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &*found;
}

QString textField(const Json& arg, const char* key, const QString& channel) {
    const Json* value = field(arg, key);
    if (!value || !value->is_string())
        throw AppException(QStringLiteral("%1: \"%2\" must be a text").arg(channel, QLatin1String(key)));
    return textOf(*value);
}

int idField(const Json& arg, const QString& channel) {
    const Json* value = field(arg, "id");
    if (!value || !value->is_number_integer())
        throw AppException(QStringLiteral("%1: \"id\" must be an integer").arg(channel));
    return value->get<int>();
}

QString textFormOf(const Json* value) {
    if (!value || value->is_null()) return QStringLiteral("null");
    if (value->is_string()) return textOf(*value);
    // Bytes that are not UTF-8, such as a lone surrogate in WTF-8, come out as U+FFFD; the default
    // handler would throw on them.
    return QString::fromStdString(value->dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json bytesJson(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    return Json::binary(std::vector<uint8_t>(data, data + bytes.size()));
}

// Kept in memory only, never logged: it holds the proxies' credentials.
QString settingsKey(const FetchSettings& settings) {
    Json key = Json::array({settings.isTls1_3, settings.connectTimeout.count()});
    // No proxy leaves two elements in the key, while an empty proxy map adds a third, {}, so the
    // two cases never share a client.
    if (settings.proxy) {
        Json proxy = Json::object();
        for (auto it = settings.proxy->cbegin(); it != settings.proxy->cend(); ++it)
            proxy[it.key().toStdString()] = jsonText(it.value());
        key.push_back(std::move(proxy));
    }
    return QString::fromStdString(key.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QByteArray readWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw AppException(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    // readAll gives back whatever it got before an error, so without this check a half-read file
    // would pass for a whole one.
    if (file.error() != QFileDevice::NoError)
        throw AppException(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    return bytes;
}

QCoro::Task<Json> failedLater(QString text) {
    throw AppException(text);
    // Not reached, yet it makes this a coroutine: the exception is kept in the task and thrown
    // where it is awaited, not out of the call.
    co_return Json();
}

QCoro::Task<Json> readFileLater(QString path) {
    auto reading = runOnWorker([path] { return KyChannels::_KY_uint8ListToString(readWhole(path)); });
    co_return jsonText(co_await std::move(reading));
}

QCoro::Task<Json> bytesLater(std::shared_ptr<BytesFetcher> fetcher) {
    auto reading = fetcher->fetchBytes();
    co_return Json::binary(co_await std::move(reading));
}

QCoro::Task<Json> chunkLater(std::shared_ptr<BytesFetcher> fetcher) {
    auto reading = fetcher->fetchChunk();
    const std::optional<QByteArray> chunk = co_await std::move(reading);
    // No chunk becomes null and an empty chunk an empty binary value, so the two stay apart.
    co_return chunk ? bytesJson(*chunk) : Json();
}

QCoro::Task<Json> textLater(QString text) { co_return jsonText(text); }

QCoro::Task<Json> fetchLater(KyJsRuntime* runtime, std::shared_ptr<BytesFetcher> fetcher, QString url, Json options,
                             std::function<Json(const FetchHead&)> respond) {
    // The runtime outlives this: close() aborts the fetch, and the runtime is freed once none is busy.
    KyJsRuntime::Busy busy(*runtime);
    // QCoro runs a coroutine at once up to its first wait, so `busy` is already held when the
    // fetch starts. It is released after `respond` has used the runtime, or when an exception
    // leaves.
    auto fetching = fetcher->fetch(url, std::move(options));
    const FetchHead head = co_await std::move(fetching);
    co_return respond(head);
}
} // namespace

PluginRights PluginRights::fromNames(const QStringList& names) {
    PluginRights rights;
    rights.net = names.contains(QStringLiteral("net"));
    rights.read = names.contains(QStringLiteral("read"));
    rights.write = names.contains(QStringLiteral("write"));
    return rights;
}

KyChannels::KyChannels(KyJsRuntime& runtime, Logger& logger) : _runtime(runtime), _logger(logger) {}

KyChannels::~KyChannels() = default;

// The right is read through the member pointer at each call, so setRights also works after
// registerAll. `rightName` is kept as a bare pointer and must outlive the returned function, as a
// literal does; `later` must say whether `function` answers with a task, since it picks the way a
// refusal fails.
ChannelFunction KyChannels::gated(bool PluginRights::*right, const char* rightName, const QString& channel, bool later,
                                  ChannelFunction function) {
    return [this, right, rightName, channel, later, function = std::move(function)](Json arg) -> ChannelResult {
        if (_rights.*right) return invokeChannel(function, std::move(arg));
        const QString refusal = QStringLiteral("\"%1\" refused: the plugin does not declare the \"%2\" permission")
                                    .arg(channel, QLatin1String(rightName));
        _logger.warn(refusal);
        // A channel that answers later fails its promise; the others throw at once.
        if (later) return failedLater(refusal);
        throw AppException(refusal);
    };
}

void KyChannels::registerAll() {
    const auto ky = [this](const QString& name, ChannelFunction function) { _runtime.KY(name, std::move(function)); };
    const auto net = [this](const QString& name, bool later, ChannelFunction function) {
        return gated(&PluginRights::net, "net", QStringLiteral("KY.") + name, later, std::move(function));
    };
    const auto read = [this](const QString& name, bool later, ChannelFunction function) {
        return gated(&PluginRights::read, "read", QStringLiteral("KY.") + name, later, std::move(function));
    };
    auto name = QStringLiteral("fetch");
    ky(name, net(name, true, [this](Json arg) { return fetchChannel(std::move(arg)); }));
    name = QStringLiteral("runtime.fs.readFile");
    ky(name, read(name, true, [this](Json arg) { return readFile(std::move(arg)); }));
    name = QStringLiteral("runtime.fs.existsSync");
    ky(name, read(name, false, [this](Json arg) { return existsSync(std::move(arg)); }));
    name = QStringLiteral("runtime.fs.readFileSync");
    ky(name, read(name, false, [this](Json arg) { return readFileSync(std::move(arg)); }));
    ky(QStringLiteral("getProxyConfig"), [this](Json) -> ChannelResult {
        if (!_proxyConfig) return Json();
        Json map = Json::object();
        for (auto it = _proxyConfig->cbegin(); it != _proxyConfig->cend(); ++it) map[it.key().toStdString()] = jsonText(it.value());
        return map;
    });
    ky(QStringLiteral("setProxyConfig"), [this](Json arg) { return setProxyConfig(std::move(arg)); });
    ky(QStringLiteral("isTls1_3_set"), [this](Json arg) { return setTls13(std::move(arg)); });
    ky(QStringLiteral("isTls1_3_get"), [this](Json) -> ChannelResult { return Json(_isTls1_3); });
    ky(QStringLiteral("uint8ListToString"), [this](Json arg) { return uint8ListToString(std::move(arg)); });
    name = QStringLiteral("BytesFetcher.new");
    ky(name, net(name, false, [this](Json arg) { return newFetcherChannel(std::move(arg)); }));
    name = QStringLiteral("BytesFetcher.delete");
    ky(name, net(name, false, [this](Json arg) { return deleteFetcher(std::move(arg)); }));
    name = QStringLiteral("BytesFetcher.fetch");
    ky(name, net(name, true, [this](Json arg) { return fetchRegistered(std::move(arg)); }));
    name = QStringLiteral("BytesFetcher.abort");
    ky(name, net(name, false, [this](Json arg) { return abortRegistered(std::move(arg)); }));
    ky(QStringLiteral("logger.logGeneral"), [this](Json arg) { return logGeneral(std::move(arg)); });
}

void KyChannels::close() {
    _closed = true;
    // The list moves to a local first, so the loop walks a list that nothing called from abort()
    // can change. A second close() finds nothing to abort.
    const auto live = std::move(_live);
    _live.clear();
    for (const auto& weak : live)
        if (const auto fetcher = weak.lock()) fetcher->abort();
}

// ---- fetching ----

std::shared_ptr<HttpClient> KyChannels::clientFor(const FetchSettings& settings) {
    const QString key = settingsKey(settings);
    // A new key gets a null pointer here. If making the client throws, that null stays and the
    // next call tries again.
    auto& client = _clients[key];
    if (!client) {
        client = makeHttpClient(settings.isTls1_3, settings.proxy);
        // Needed only on creation: the timeout is part of the key, so another timeout leads to
        // another client.
        client->setConnectTimeout(settings.connectTimeout);
    }
    return client;
}

std::shared_ptr<BytesFetcher> KyChannels::newFetcher() {
    if (_closed) throw AppException(QStringLiteral("The plugin's script engine is shut down"));
    FetchSettings settings{_proxyConfig, _isTls1_3, _connectTimeout};
    auto client = clientFor(settings);
    auto fetcher = std::make_shared<BytesFetcher>(std::move(settings), std::move(client));
    // The weak pointers keep no fetcher alive; dropping the dead ones at each new fetcher stops
    // the list from growing with every fetch made.
    std::erase_if(_live, [](const std::weak_ptr<BytesFetcher>& weak) { return weak.expired(); });
    _live.push_back(fetcher);
    return fetcher;
}

// Each function given to the script holds the fetcher, so the body can still be read after the
// fetch task has ended or the fetcher's id was deleted.
Json KyChannels::responseObject(const std::shared_ptr<BytesFetcher>& fetcher, const FetchHead& head) {
    const auto abort = _runtime.hostFunction([fetcher](Json) -> ChannelResult {
        fetcher->abort();
        return Json();
    });
    const auto getBytes = _runtime.hostFunction([fetcher](Json) -> ChannelResult { return bytesLater(fetcher); });
    const auto getChunk = _runtime.hostFunction([fetcher](Json) -> ChannelResult { return chunkLater(fetcher); });
    return BytesFetcher::makeResponseObj(head, abort, getBytes, getChunk);
}

QCoro::Task<Json> KyChannels::_KY_fetch(QString url, Json options) {
    // Thrown inside the coroutine, so a shut-down engine fails the returned task rather than the
    // call.
    auto fetcher = newFetcher();
    auto respond = [this, fetcher](const FetchHead& head) { return responseObject(fetcher, head); };
    auto fetching = fetchLater(&_runtime, fetcher, url, std::move(options), respond);
    co_return co_await std::move(fetching);
}

ChannelResult KyChannels::fetchChannel(Json arg) {
    const QString channel = QStringLiteral("KY.fetch");
    Json options = Json::object();
    if (const Json* given = field(arg, "options"); given && !given->is_null()) {
        if (!given->is_object()) throw AppException(channel + QStringLiteral(": \"options\" must be a map"));
        options = std::move(arg["options"]);  // a body may be large: moved, never copied
    }
    const Json* url = field(arg, "url");
    QString address;
    if (url && url->is_string()) {
        address = textOf(*url);
    } else if (url && url->is_object()) {
        // A request object of the libraries.
        address = textField(*url, "url", channel);
        // The request wins over the options: "GET" in the options and "POST" in the request gives
        // "POST".
        if (const Json* method = field(*url, "method"); method && !method->is_null()) options["method"] = *method;
        const Json* headers = field(*url, "headers");
        // The request nests its headers as {"headers": {"map": {…}}}; without that inner map the
        // options' headers stay as given.
        const Json* map = headers ? field(*headers, "map") : nullptr;
        if (map) {
            if (!options.contains("headers")) options["headers"] = Json::object();
            Json& target = options["headers"];
            if (!target.is_object()) throw AppException(channel + QStringLiteral(": \"headers\" must be a map"));
            if (!map->is_object()) throw AppException(channel + QStringLiteral(": the request's headers must be a map"));
            // Names are lower-cased before the merge, so "Content-Type" from the request replaces
            // "content-type" from the options.
            for (const auto& [name, value] : map->items()) target[QString::fromStdString(name).toLower().toStdString()] = value;
            if (const Json* referrer = field(*url, "referrer"); referrer && !referrer->is_null()) target["referrer"] = *referrer;
        }
    } else {
        throw AppException(channel + QStringLiteral(": \"url\" must be a text or a request"));
    }
    return _KY_fetch(address, std::move(options));
}

std::shared_ptr<BytesFetcher> KyChannels::registered(const Json& arg, const QString& channel) const {
    const int id = idField(arg, channel);
    const auto found = _fetchers.find(id);
    if (found == _fetchers.end()) throw AppException(QStringLiteral("%1: no fetcher %2").arg(channel).arg(id));
    return found->second;
}

ChannelResult KyChannels::newFetcherChannel(Json) {
    const int id = _fetcherIdCounter;
    _fetchers.emplace(id, newFetcher());
    // Counted up only once newFetcher has succeeded, so a failure uses up no id. Ids are not given
    // out again: after 0 and 1, deleting 1 makes the next one 2.
    ++_fetcherIdCounter;
    return Json(id);
}

ChannelResult KyChannels::deleteFetcher(Json arg) {
    const int id = idField(arg, QStringLiteral("KY.BytesFetcher.delete"));
    const auto found = _fetchers.find(id);
    // Deleting an unknown id, or the same id twice, answers null and does not fail, unlike fetch
    // and abort, which go through registered().
    if (found == _fetchers.end()) return Json();
    _fetchers.erase(found);  // not aborted: a fetch it runs goes on
    return Json{{"id", id}};
}

ChannelResult KyChannels::fetchRegistered(Json arg) {
    const QString channel = QStringLiteral("KY.BytesFetcher.fetch");
    auto fetcher = registered(arg, channel);
    const QString url = textField(arg, "url", channel);
    const Json* options = field(arg, "options");
    // Options are required here, whereas KY.fetch takes them as optional. The fetcher keeps the
    // settings it was made with, whatever was set since.
    if (!options || !options->is_object()) throw AppException(channel + QStringLiteral(": \"options\" must be a map"));
    auto respond = [this, fetcher](const FetchHead& head) { return responseObject(fetcher, head); };
    return fetchLater(&_runtime, fetcher, url, std::move(arg["options"]), respond);
}

ChannelResult KyChannels::abortRegistered(Json arg) {
    registered(arg, QStringLiteral("KY.BytesFetcher.abort"))->abort();
    return Json();
}

// ---- settings ----

ChannelResult KyChannels::setProxyConfig(Json arg) {
    std::optional<ProxyConfig> config;
    // Null clears the settings, while {} sets an empty map.
    if (!arg.is_null()) {
        if (!arg.is_object()) throw AppException(QStringLiteral("KY.setProxyConfig: the proxy settings must be a map or null"));
        ProxyConfig map;
        for (const auto& [key, value] : arg.items()) {
            if (!value.is_string())
                throw AppException(QStringLiteral("KY.setProxyConfig: \"%1\" must be a text").arg(QString::fromStdString(key)));
            map.insert(QString::fromStdString(key), textOf(value));
        }
        config = std::move(map);
    }
    // Proxy addresses may carry a user and password: the log shows them masked.
    _logger.blue(QStringLiteral("setProxyConfig: ") + proxyConfigForLog(config));
    // Assigned last: a bad entry has thrown by now and left the former settings in force. Fetchers
    // already made hold their own copy.
    _proxyConfig = std::move(config);
    return Json();
}

ChannelResult KyChannels::setTls13(Json arg) {
    if (!arg.is_boolean()) throw AppException(QStringLiteral("KY.isTls1_3_set: the argument must be a boolean"));
    _logger.blue(QStringLiteral("isTls1_3: %1").arg(arg.get<bool>() ? QStringLiteral("true") : QStringLiteral("false")));
    _isTls1_3 = arg.get<bool>();
    return Json();
}

// ---- files ----

// The file the path names, links and ".." resolved; only a regular file is read (a FIFO or a
// device would stall the worker or never end).
QString KyChannels::canonicalFile(const Json& arg, const QString& channel) {
    const QString path = textField(arg, "path", channel);
    const QFileInfo info(path);
    // Empty when nothing exists there, a dangling link included. Callers read the returned path,
    // so the file checked, logged and opened goes by one resolved name.
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty()) throw AppException(QStringLiteral("%1: no file at %2").arg(channel, path));
    _logger.log(QStringLiteral("%1: %2").arg(channel, canonical));
    if (!QFileInfo(canonical).isFile()) throw AppException(QStringLiteral("%1: %2 is not a file").arg(channel, canonical));
    return canonical;
}

ChannelResult KyChannels::readFile(Json arg) { return readFileLater(canonicalFile(arg, QStringLiteral("KY.runtime.fs.readFile"))); }

ChannelResult KyChannels::readFileSync(Json arg) {
    return jsonText(_KY_uint8ListToString(readWhole(canonicalFile(arg, QStringLiteral("KY.runtime.fs.readFileSync")))));
}

ChannelResult KyChannels::existsSync(Json arg) {
    const QString channel = QStringLiteral("KY.runtime.fs.existsSync");
    const QString canonical = QFileInfo(textField(arg, "path", channel)).canonicalFilePath();
    // A missing path answers false without a log line, where canonicalFile would throw; a
    // directory is logged and answers false.
    if (canonical.isEmpty()) return Json(false);
    _logger.log(QStringLiteral("%1: %2").arg(channel, canonical));
    return Json(QFileInfo(canonical).isFile());
}

// ---- text and logging ----

QString KyChannels::_KY_uint8ListToString(const QByteArray& bytes) {
    // The byte order mark stays, as the text holds it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // Decoding happens on the conversion to QString, so hasError() says something only after this
    // line. Stateless makes a cut-off sequence at the end an error: E2 82 fails, E2 82 AC gives
    // "€".
    QString text = decoder(bytes);
    if (decoder.hasError()) throw AppException(QStringLiteral("The bytes are not valid UTF-8"));
    return text;
}

ChannelResult KyChannels::uint8ListToString(Json arg) {
    const QString what = QStringLiteral("KY.uint8ListToString: the argument must be a list of integers from 0 to 255");
    if (!arg.is_array()) return failedLater(what);
    QByteArray bytes;
    bytes.reserve(qsizetype(arg.size()));
    for (const Json& element : arg) {
        // The range is tested on 64 bits before narrowing to a char, so 256 and -1 are refused and
        // do not wrap round to a byte.
        if (!element.is_number_integer() || element.get<int64_t>() < 0 || element.get<int64_t>() > 255) return failedLater(what);
        bytes.append(char(element.get<int>()));
    }
    try {
        // Decoding runs here, before textLater starts, so its exception surfaces in this try and
        // is turned into a failed task.
        return textLater(_KY_uint8ListToString(bytes));
    } catch (const AppException& e) {
        return failedLater(e.text());
    }
}

ChannelResult KyChannels::logGeneral(Json arg) {
    const Json* color = field(arg, "color");
    if (!color || !color->is_string()) throw AppException(QStringLiteral("KY.logger.logGeneral: \"color\" must be a text"));
    // Goes to the logger that gLogger() gives, not to `_logger`. A missing "s" is logged as
    // "null", a string without quotes, other values as compact JSON.
    gLogger().log(textFormOf(field(arg, "s")), textOf(*color));
    return Json();
}
