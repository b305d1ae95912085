/*
 * Talks to the plugin server: turns each question into a URL under the server's address, sends a
 * GET and gives back the answer's payload or a file on disk. The public methods are no coroutines
 * themselves: they build the URL from the members through _endpointUrl, then start a free
 * coroutine that holds the HTTP client and, where it logs, the logger by shared pointer, so that
 * it does not read `this`. A failed JSON request throws to whoever awaits the task; a failed
 * download is logged and becomes a number, which explain turns into text.
 */
#include "logic/plugins/PluginsClient.h"

#include "logic/Exception.h"
#include "logic/lang/Lang.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QSaveFile>

namespace {
// The reply is freed by the event loop, not at once: its owner may let go of it while the reply is
// still emitting the signal that resumed the coroutine.
struct DeleteLater {
    void operator()(QNetworkReply* reply) const {
        if (reply) reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;


// An answer with an HTTP status counts, whatever the status; a transport failure does not.
bool isTransportFailure(const QNetworkReply& reply) {
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return true;
    // These are Qt's error numbers, not HTTP statuses: 201 to 299 stand for 4xx answers and 401 to
    // 499 for 5xx ones. A 404 gives 203 and counts as an answer; a connection closed in mid-body
    // gives 2 and is a failure, even though a status of 200 had arrived.
    const int error = reply.error();
    const bool httpStatusError = (error >= 201 && error < 300) || (error >= 401 && error < 500);
    return error != QNetworkReply::NoError && !httpStatusError;
}

ReplyPtr startGet(HttpClient& client, const QUrl& uri) {
    if (!uri.isValid() || uri.host().isEmpty())
        throw AppException(QStringLiteral("Invalid plugin server address: ") + uri.toString());
    return ReplyPtr(client.get(QNetworkRequest(uri)));
}

Json dataOf(const QByteArray& body) {
    const Json json = parseJson(body);
    const auto data = json.is_object() ? json.find("data") : json.end();
    if (!json.is_object() || data == json.end() || data->is_null())
        throw AppException(QStringLiteral("_getJson(): No data in json"));
    return *data;
}

// Free coroutines holding the HTTP client: a request outlives a client dropped meanwhile.
QCoro::Task<Json> getJson(std::shared_ptr<HttpClient> client, QUrl uri) {
    const ReplyPtr reply = startGet(*client, uri);
    co_await reply.get();
    // An HTTP error alone does not throw: a 500 whose body has a payload is returned like a 200's.
    if (isTransportFailure(*reply)) throw AppException(replyErrorText(*reply));
    co_return dataOf(reply->readAll());
}

void checkCodeTransport(const QUrl& uri, Logger& logger) {
    if (uri.scheme() == QLatin1String("https")) return;
    if (uri.scheme() != QLatin1String("http"))
        throw AppException(QStringLiteral("Plugin code is downloaded over https or http only: ") + uri.toString());
    logger.warn(QStringLiteral("Plugin code is downloaded over plain http, unprotected: ") + uri.toString());
}

// The HTTP status; the file is replaced only once the whole body is in.
QCoro::Task<int> downloadFile(std::shared_ptr<HttpClient> client, QUrl uri, QString filePath) {
    // The data goes to a temporary file until commit(); each throw below drops it and leaves the
    // old file as it was. Opening comes first, so that no request is sent for a path that cannot
    // be written.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        throw AppException(QStringLiteral("Cannot write %1: %2").arg(filePath, file.errorString()));
    const ReplyPtr reply = startGet(*client, uri);
    // The client lets any certificate pass when the user's setting asks for it; plugin code never does.
    QObject::disconnect(reply.get(), &QNetworkReply::sslErrors, nullptr, nullptr);
    auto writeFailed = std::make_shared<bool>(false);
    QNetworkReply* raw = reply.get();
    auto drain = [raw, &file, writeFailed] {
        const QByteArray chunk = raw->readAll();
        if (*writeFailed || chunk.isEmpty()) return;
        // A short write counts as failed too. The flag goes up before abort(), which ends the
        // reply and thereby the wait below.
        if (file.write(chunk) != chunk.size()) {
            *writeFailed = true;
            raw->abort();
        }
    };
    QObject::connect(raw, &QIODevice::readyRead, raw, drain);
    co_await reply.get();
    // Takes what came in after the last readyRead. The handler is then cut off, since it refers to
    // `file` and the reply lives on until the event loop deletes it.
    drain();
    QObject::disconnect(raw, &QIODevice::readyRead, nullptr, nullptr);
    // Tested before the reply's own error: an aborted reply reports a cancelled operation, which
    // would hide the disk error.
    if (*writeFailed) throw AppException(QStringLiteral("Cannot write %1: %2").arg(filePath, file.errorString()));
    if (isTransportFailure(*reply)) throw AppException(replyErrorText(*reply));
    if (!file.commit()) throw AppException(QStringLiteral("Cannot write %1: %2").arg(filePath, file.errorString()));
    co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QCoro::Task<int> downloadPluginFile(std::shared_ptr<HttpClient> client, std::shared_ptr<Logger> logger, QUrl uri,
                                    QString filePath) {
    try {
        checkCodeTransport(uri, *logger);
        auto downloading = downloadFile(client, uri, filePath);
        const int status = co_await std::move(downloading);
        // Only 200 becomes 0; any other status, 204 included, goes back as it is, with its body
        // already in the file.
        if (status == 200) co_return 0;
        logger->error(QStringLiteral("Bad statusCode: ") + QString::number(status));
        co_return status;
    } catch (...) {
        logger->error(QStringLiteral("Exception downloading plugin: ") + exceptionText(std::current_exception()));
    }
    co_return -1;
}

QCoro::Task<Json> logSuggestions(QCoro::Task<Json> getting, std::shared_ptr<Logger> logger) {
    Json data = co_await std::move(getting);
    logger->log(QStringLiteral("suggestions obj: ") + jsonForLog(data));
    co_return data;
}

QCoro::Task<Json> emptyList() { co_return Json::array(); }
} // namespace

PluginsClient::PluginsClient(const QString& serverUrl)
    : _serverUri(QUrl(serverUrl, QUrl::StrictMode)),
      _httpClient(std::make_shared<HttpClient>()),
      _logger(std::make_shared<Logger>(QStringLiteral("PluginsClient: "))) {
    _httpClient->setConnectTimeout(connectTimeout);
}

QCoro::Task<Json> PluginsClient::getPlugins(QString search, int page, std::optional<QString> orderBy,
                                            std::optional<QString> orderDirection) const {
    return getJson(_httpClient, _searchUrl(search, page, orderBy.value_or(QString()), orderDirection.value_or(QString())));
}

QCoro::Task<Json> PluginsClient::getPlugin(QString name) const { return getJson(_httpClient, _pluginUrl(name)); }

QCoro::Task<Json> PluginsClient::getSuggestions(QString search) const {
    return logSuggestions(getJson(_httpClient, suggestionUrl(search)), _logger);
}

QCoro::Task<Json> PluginsClient::getPluginsVersions(QStringList names) const {
    if (names.isEmpty()) {
        _logger->log(QStringLiteral("pluginsNames is empty"));
        return emptyList();
    }
    const QUrl uri = _pluginsVersionsUrl(names);
    _logger->log(QStringLiteral("_pluginsVersionsUrl: ") + uri.toString());
    return getJson(_httpClient, uri);
}

QCoro::Task<int> PluginsClient::downloadPlugin(QString name, QString filePath) const {
    return downloadPluginFile(_httpClient, _logger, downloadPluginUrl(name), filePath);
}

QString PluginsClient::explain(int code) {
    const Lang& texts = lang();
    if (code == -1) return texts.Error_occurred_while_downloading_plugin;
    return texts.Error_occurred_while_downloading_plugin + QStringLiteral(". ") + texts.Error + QStringLiteral(" (") +
           QString::number(code) + QLatin1Char(')');
}

// With the base path /api and a plugin named a/b the download path is /api/storage/a%2Fb.zip.
// TolerantMode keeps the %2F as given; DecodedMode would encode its percent sign again.
QUrl PluginsClient::_endpointUrl(const QStringList& segments, const std::optional<Query>& query) const {
    // The base path's segments as they stand (a trailing "/" adds an empty one), then ours, each
    // encoded whole: no "/", "?", "#" or "%" of a name can change the path's shape.
    QString base = _serverUri.path(QUrl::FullyEncoded);
    if (base.startsWith(QLatin1Char('/'))) base.remove(0, 1);
    QStringList encoded = base.isEmpty() ? QStringList() : base.split(QLatin1Char('/'));
    for (const QString& segment : segments) encoded.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
    QUrl url = _serverUri;
    url.setPath(QLatin1Char('/') + encoded.join(QLatin1Char('/')), QUrl::TolerantMode);
    if (query) {
        QStringList pairs;
        // Encoding each half first keeps an & or = typed by the user inside its value: a&b is sent
        // as a%26b.
        for (const auto& [key, value] : *query)
            pairs.append(QString::fromLatin1(QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value)));
        url.setQuery(pairs.join(QLatin1Char('&')), QUrl::TolerantMode);
    }
    return url;
}

// The language is read at each call, so a change applies to the next request. Without a sort the
// URL ends in order_by=&order_direction= and both names are still sent.
QUrl PluginsClient::_searchUrl(const QString& search, int page, const QString& orderBy, const QString& orderDirection) const {
    return _endpointUrl({QStringLiteral("plugins")}, Query{{QStringLiteral("search"), search},
                                                           {QStringLiteral("page"), QString::number(page)},
                                                           {QStringLiteral("lang"), lang().code},
                                                           {QStringLiteral("order_by"), orderBy},
                                                           {QStringLiteral("order_direction"), orderDirection}});
}

QUrl PluginsClient::_pluginUrl(const QString& name) const {
    return _endpointUrl({QStringLiteral("plugin")},
                        Query{{QStringLiteral("name"), name}, {QStringLiteral("lang"), lang().code}});
}

QUrl PluginsClient::suggestionUrl(const QString& search) const {
    return _endpointUrl({QStringLiteral("suggestions")}, Query{{QStringLiteral("search"), search}});
}

// The joined list is encoded as one value: a and b become a%2Cb.
QUrl PluginsClient::_pluginsVersionsUrl(const QStringList& names) const {
    return _endpointUrl({QStringLiteral("plugins_versions")},
                        Query{{QStringLiteral("plugins_names"), names.join(QLatin1Char(','))}});
}

QUrl PluginsClient::downloadPluginUrl(const QString& name) const {
    return _endpointUrl({QStringLiteral("storage"), name + QStringLiteral(".zip")}, std::nullopt);
}
