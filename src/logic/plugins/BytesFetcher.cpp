#include "logic/plugins/BytesFetcher.h"

#include "logic/Completion.h"
#include "logic/plugins/JsText.h"
#include "logic/plugins/pluginArgs.h"

#include <QBuffer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {
const QString abortedText = QStringLiteral("fetch aborted");

bool isToken(const QByteArray& name) {
    if (name.isEmpty()) return false;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain && !QByteArrayView("!#$%&'*+-.^_`|~").contains(c)) return false;
    }
    return true;
}

// Header text goes into the request as it is: a line break would start a header of the script's own.
bool isHeaderValue(const QByteArray& value) {
    return !value.contains('\r') && !value.contains('\n') && !value.contains('\0');
}

// As the Fetch standard's byte strings: each code unit is one byte.
QByteArray latin1Of(const QString& text, const QString& what) {
    for (const QChar c : text)
        if (c.unicode() > 0xff) throw AppException(QStringLiteral("%1 holds a character beyond one byte").arg(what));
    return text.toLatin1();
}

QByteArray headerValueOf(const QString& name, const Json& value) {
    if (value.is_null()) throw AppException(QStringLiteral("The fetch header \"%1\" is null").arg(name));
    QByteArray text;
    if (value.is_string())
        text = latin1Of(textOf(value), QStringLiteral("The fetch header \"%1\"").arg(name));
    else if (value.is_number() || value.is_boolean())
        text = QByteArray::fromStdString(value.dump());
    else
        throw AppException(QStringLiteral("The fetch header \"%1\" must be a text").arg(name));
    if (!isHeaderValue(text))
        throw AppException(QStringLiteral("The fetch header \"%1\" holds a line break").arg(name));
    return text;
}

// HTTP statuses that Qt reports as errors still come with a whole response.
bool isTransportError(QNetworkReply::NetworkError error) {
    if (error == QNetworkReply::NoError) return false;
    if (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) return false;
    if (error == QNetworkReply::ProtocolInvalidOperationError) return false;
    if (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError) return false;
    return true;
}

// The statuses the client follows, when the response names where to go: any other 3xx is a final
// response, as is one of these without a Location.
bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// As browsers do, the 21st redirect of a request fails it.
constexpr int maxRedirects = 20;

bool isSameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(-1) == b.port(-1);
}

// Qt keeps no header field at all of a head its parser refuses (more than 100 fields, a field name
// that is not a token). HTTP has servers send at least Date (or the body's length), so a head
// without any field is taken as one whose fields were dropped.
void requireHeaderFields(const QNetworkReply& reply, const QUrl& url) {
    if (!reply.rawHeaderPairs().isEmpty()) return;
    throw AppException(QStringLiteral("The response of %1 came without its header fields: the HTTP client drops them all "
                                      "when a response has more than 100 fields or a malformed one")
                           .arg(url.toDisplayString(QUrl::RemoveUserInfo)));
}

// What Qt reads the request body from, at every hop that sends it; the fetcher keeps it while a
// reply may read it.
std::shared_ptr<QBuffer> bodyDevice(const QByteArray& bytes) {
    auto device = std::make_shared<QBuffer>();
    device->setData(bytes);
    device->open(QIODevice::ReadOnly);
    return device;
}

// Bytes that crossed from the script as they are: Qt reads them where they lie.
class OwnedBytesDevice : public QBuffer {
public:
    explicit OwnedBytesDevice(std::vector<uint8_t> bytes)
        : _bytes(std::move(bytes)), _view(QByteArray::fromRawData(reinterpret_cast<const char*>(_bytes.data()), qsizetype(_bytes.size()))) {
        setBuffer(&_view);
        open(QIODevice::ReadOnly);
    }

private:
    std::vector<uint8_t> _bytes;
    QByteArray _view;
};

// A text goes out as its UTF-8; bytes (as the script's bytes cross) and a list of byte values
// (as JSON carries them) byte for byte.
std::shared_ptr<QBuffer> bodyOf(Json& given) {
    if (given.is_string()) return bodyDevice(textOf(given).toUtf8());
    if (given.is_binary() && !given.get_binary().has_subtype())
        return std::make_shared<OwnedBytesDevice>(std::vector<uint8_t>(std::move(given.get_binary())));
    if (!given.is_array()) throw AppException(QStringLiteral("The fetch option \"body\" must be a text or a list of bytes"));
    return bodyDevice(pluginArgs::bytesOf(given));
}

// Whether the client follows the redirects of the request ("follow", the default) or fails on
// the first one ("error").
bool followsRedirects(const Json& options) {
    if (!options.is_object() || !options.contains("redirect")) return true;
    const Json& given = options["redirect"];
    if (given.is_string() && textOf(given) == u"follow") return true;
    if (given.is_string() && textOf(given) == u"error") return false;
    throw AppException(QStringLiteral("The fetch option \"redirect\" must be \"follow\" or \"error\""));
}

FetchHead headOf(const QNetworkReply& reply) {
    FetchHead head;
    head.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    head.ok = head.status >= 200 && head.status <= 299;
    for (const auto& [rawName, value] : reply.rawHeaderPairs()) {
        const std::string name = rawName.toLower().toStdString();
        // Qt joins the values of a repeated header: Set-Cookie values by line breaks, the rest by ", ".
        QList<QByteArray> values{value};
        if (name == "set-cookie") {
            values = value.split('\n');
            for (const QByteArray& cookie : values) head.cookies.push_back(QString::fromLatin1(cookie));
        }
        // Each byte one code unit, as the Fetch standard reads header values.
        const QString joined = QString::fromLatin1(values.join(", "));
        auto& slot = head.headers[name];
        slot = slot.is_string() ? jsonText(textOf(slot) + QStringLiteral(", ") + joined) : jsonText(joined);
    }
    if (reply.hasRawHeader("location")) head.location = QString::fromUtf8(reply.rawHeader("location"));
    return head;
}

QString shownUrl(const QUrl& url) { return url.toDisplayString(QUrl::RemoveUserInfo); }
} // namespace

BytesFetcher::BytesFetcher(FetchSettings settings, std::shared_ptr<HttpClient> client)
    : _settings(std::move(settings)), _client(std::move(client)) {}

BytesFetcher::~BytesFetcher() {
    if (!_request) return;
    _request->abort();
    _request->deleteLater();
}

QCoro::Task<FetchHead> BytesFetcher::fetch(QString url, Json options) {
    if (_aborted) throw KyAbortException(abortedText);
    std::exception_ptr failure;
    try {
        if (_fetched) throw AppException(QStringLiteral("A fetcher serves one request; this one has made its request"));
        _fetched = true;
        const QUrl uri = addressOf(url);
        QByteArray method = "GET";
        if (options.is_object() && options.contains("method")) {
            const Json& given = options["method"];
            if (!given.is_string()) throw AppException(QStringLiteral("The fetch option \"method\" must be a text"));
            method = textOf(given).toUpper().toUtf8();
            if (!isToken(method)) throw AppException(QStringLiteral("The fetch method \"%1\" is not a method name").arg(textOf(given)));
        }
        const bool follows = followsRedirects(options);
        gLogger().debug(QStringLiteral("(%1, %2, %3)").arg(QString::fromUtf8(method), shownUrl(uri), optionsForLog(options)));
        Outgoing outgoing = _makeHttpClientRequest(uri, method, options);
        _sentBody = outgoing.body;
        // Every hop is a request of its own, so that a redirect without a Location, or one past
        // the limit, is judged here rather than by Qt.
        int redirects = 0;
        for (;;) {
            _request = _send(outgoing);
            auto waiting = waitForFinalHead();
            co_await std::move(waiting);
            const std::optional<QUrl> next = redirectTarget(*_request, outgoing.request.url());
            if (!next) break;
            if (!follows) {
                _request->abort();  // nothing further is read or fetched
                throw AppException(QStringLiteral("The request to %1 was redirected, and its redirect mode is \"error\"").arg(shownUrl(uri)));
            }
            if (++redirects > maxRedirects) throw AppException(QStringLiteral("Too many redirects"));
            outgoing = nextHop(std::move(outgoing), *next);
            _request->abort();
            _request->deleteLater();
        }
        requireHeaderFields(*_request, outgoing.request.url());
        FetchHead head = headOf(*_request);
        // The address as the script gave it, unless a redirect took the request elsewhere.
        head.url = redirects > 0 ? outgoing.request.url().toString(QUrl::FullyEncoded) : url;
        co_return head;
    } catch (...) {
        failure = std::current_exception();
    }
    _logger.exception(QStringLiteral("fetch error"), exceptionText(failure));
    std::rethrow_exception(failure);
}

QUrl BytesFetcher::addressOf(const QString& url) {
    // Scripts give addresses as their URL class writes them, which leaves in place characters
    // (`|`, `{`, `^` in a query) that a strict reading of RFC 3986 refuses; Qt percent-encodes
    // those on the wire, which servers read as the same text.
    const QUrl uri(url);
    // Qt's reason names the parts it read, credentials included: only its first clause is shown.
    if (!uri.isValid())
        throw AppException(QStringLiteral("Malformed address: \"%1\": %2").arg(proxyAddressForLog(url), uri.errorString().section(u';', 0, 0)));
    if (uri.isRelative()) throw AppException(QStringLiteral("Malformed address: \"%1\": it has no scheme").arg(shownUrl(uri)));
    return uri;
}

QCoro::Task<> BytesFetcher::waitForFinalHead() {
    // Until the head of a final response, not an interim one, or the end of the reply.
    const auto status = [this] { return _request->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
    while (_request && !_aborted && status() < 200 && !_request->isFinished()) {
        auto waiting = waitForReply();
        co_await std::move(waiting);
    }
    if (_aborted) throw KyAbortException(abortedText);
    if (!_request) throw AppException(QStringLiteral("The request ended before it was answered"));
    if (!_request->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() || isTransportError(_request->error()))
        throw AppException(replyErrorText(*_request));
    // A reply can end without an error while showing the interim status it started from.
    if (status() < 200)
        throw AppException(QStringLiteral("The request to %1 ended without a final response").arg(shownUrl(_request->url())));
}

std::optional<QUrl> BytesFetcher::redirectTarget(const QNetworkReply& reply, const QUrl& from) {
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!isRedirectStatus(status) || !reply.hasRawHeader("location")) return std::nullopt;
    return from.resolved(QUrl(QString::fromUtf8(reply.rawHeader("location"))));
}

BytesFetcher::Outgoing BytesFetcher::nextHop(Outgoing outgoing, const QUrl& to) const {
    const QUrl& from = outgoing.request.url();
    if (!to.isValid())
        throw AppException(QStringLiteral("The request to %1 was redirected to an address that is not valid: \"%2\"")
                               .arg(shownUrl(from), QString::fromUtf8(_request->rawHeader("location"))));
    if (const QString refusal = redirectRefusal(from, to, _client->redirectPolicy()); !refusal.isEmpty()) throw AppException(refusal);
    const int status = _request->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray& method = outgoing.method;
    // A form sent again would act twice: these redirects turn the request into a GET without its body.
    if (((status == 301 || status == 302) && method == "POST") || (status == 303 && method != "GET" && method != "HEAD")) {
        outgoing.method = "GET";
        outgoing.body.reset();
        for (const char* name : {"content-encoding", "content-language", "content-location", "content-type"})
            outgoing.request.setRawHeader(name, QByteArray());
    }
    // Credentials meant for one site never reach another.
    if (!isSameOrigin(outgoing.request.url(), to)) outgoing.request.setRawHeader("authorization", QByteArray());
    outgoing.request.setUrl(to);
    return outgoing;
}

BytesFetcher::Outgoing BytesFetcher::_makeHttpClientRequest(const QUrl& uri, const QByteArray& method, Json& options) {
    QNetworkRequest request(uri);
    // As the script's own HTTP client would: HTTP/1.1, where reading pauses while the script does not read.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // fetch() follows the redirects itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::shared_ptr<QBuffer> body;
    // _addOptionsToRequest
    if (options.is_object() && options.contains("headers")) {
        const Json& headers = options["headers"];
        if (!headers.is_object()) throw AppException(QStringLiteral("The fetch option \"headers\" must be a map"));
        for (const auto& [key, value] : headers.items()) {
            const QString name = QString::fromStdString(key).toLower();
            const QByteArray rawName = name.toUtf8();
            if (!isToken(rawName)) throw AppException(QStringLiteral("The fetch header name \"%1\" is not valid").arg(name));
            const QByteArray text = headerValueOf(name, value);
            request.setRawHeader(rawName, request.hasRawHeader(rawName) ? request.rawHeader(rawName) + ", " + text : text);
        }
    }
    if (options.is_object() && options.contains("body")) body = bodyOf(options["body"]);
    if (options.is_object() && options.contains("bodyBytes")) {
        if (body) throw AppException(QStringLiteral("The fetch options \"body\" and \"bodyBytes\" exclude each other"));
        const Json& given = options["bodyBytes"];
        if (!given.is_string()) throw AppException(QStringLiteral("The fetch option \"bodyBytes\" must be a text"));
        body = bodyDevice(latin1Of(textOf(given), QStringLiteral("The fetch option \"bodyBytes\"")));
    }
    // A POST or PUT without a body still says so (Content-Length: 0).
    if (!body && (method == "POST" || method == "PUT")) body = bodyDevice(QByteArray());
    return {std::move(request), method, std::move(body)};
}

QNetworkReply* BytesFetcher::_send(const Outgoing& outgoing) {
    const QNetworkRequest& request = outgoing.request;
    const QByteArray& method = outgoing.method;
    QBuffer* body = outgoing.body.get();
    QNetworkReply* reply = nullptr;
    if (method == "GET" && !body) {
        reply = _client->get(request);
    } else if (method == "HEAD" && !body) {
        reply = _client->head(request);
    } else if (!body) {
        reply = _client->sendCustomRequest(request, method);
    } else {
        // Never post(): Qt gives a POST without a Content-Type one of its own
        // ("application/x-www-form-urlencoded"); the request carries the script's headers only.
        // A redirect that keeps the body (307, 308) sends it again from its start.
        body->seek(0);
        reply = _client->sendCustomRequest(request, method, body);
    }
    // Back-pressure: Qt stops reading from the socket while this much waits unread.
    reply->setReadBufferSize(bufferLimit);
    return reply;
}

QCoro::Task<> BytesFetcher::waitForReply() {
    const auto woken = std::make_shared<Completion>();
    QObject context;  // the connections end with this wait
    const auto wake = [woken] { woken->complete(); };
    QNetworkReply* reply = _request;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &context, wake);
    QObject::connect(reply, &QIODevice::readyRead, &context, wake);
    QObject::connect(reply, &QNetworkReply::finished, &context, wake);
    QObject::connect(reply, &QObject::destroyed, &context, wake);
    auto waiting = Completion::wait(woken);
    co_await std::move(waiting);
}

void BytesFetcher::takeBody(const char* how) {
    if (!_request) throw AppException(QStringLiteral("%1: nothing was fetched").arg(QLatin1String(how)));
    if (_bodyTaken) throw AppException(QStringLiteral("%1: the response body is read once, and it was read already").arg(QLatin1String(how)));
    _bodyTaken = true;
}

void BytesFetcher::failIfBroken() const {
    if (!_request) throw AppException(QStringLiteral("The response is gone"));
    if (isTransportError(_request->error())) throw AppException(replyErrorText(*_request));
}

QCoro::Task<std::vector<uint8_t>> BytesFetcher::fetchBytes() {
    std::exception_ptr failure;
    try {
        takeBody("getBytes");
        // Read straight into what becomes the script's bytes: a 100 MiB body is copied once less.
        std::vector<uint8_t> body;
        const qint64 length = _request->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (length > 0) body.reserve(size_t(length));
        for (;;) {
            if (_aborted) throw KyAbortException(QStringLiteral("getBytes aborted"));
            failIfBroken();
            if (const qint64 available = _request->bytesAvailable(); available > 0) {
                const size_t start = body.size();
                body.resize(start + size_t(available));
                const qint64 read = _request->read(reinterpret_cast<char*>(body.data() + start), available);
                body.resize(start + size_t(std::max<qint64>(read, 0)));
                continue;
            }
            if (_request->isFinished()) break;
            auto waiting = waitForReply();
            co_await std::move(waiting);
        }
        co_return body;
    } catch (...) {
        failure = std::current_exception();
    }
    _logger.exception(QStringLiteral("fetchBytes Exception"), exceptionText(failure));
    std::rethrow_exception(failure);
}

QCoro::Task<std::optional<QByteArray>> BytesFetcher::fetchChunk() {
    std::exception_ptr failure;
    try {
        if (!_chunkIter) {
            takeBody("getChunk");
            _chunkIter = true;
        }
        for (;;) {
            if (_chunksCancelled) co_return std::nullopt;
            failIfBroken();
            if (_request->bytesAvailable() > 0) co_return _request->readAll();
            if (_request->isFinished()) co_return std::nullopt;
            auto waiting = waitForReply();
            co_await std::move(waiting);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    _logger.exception(QStringLiteral("fetchChunk Exception"), exceptionText(failure));
    std::rethrow_exception(failure);
}

void BytesFetcher::abort() {
    _logger.log(QStringLiteral("Called abort()"));
    _aborted = true;
    if (_request) _request->abort();
    if (_chunkIter) {
        _logger.log(QStringLiteral("Cancelling _chunkIter"));
        _chunksCancelled = true;
    }
}

Json BytesFetcher::makeResponseObj(const FetchHead& head, Json abort, Json getBytes, Json getChunk) {
    Json cookies = Json::array();
    for (const QString& cookie : head.cookies) cookies.push_back(jsonText(cookie));
    Json response = Json::object();
    response["status"] = head.status;
    response["ok"] = head.ok;
    response["cookies"] = std::move(cookies);
    response["location"] = head.location ? jsonText(*head.location) : Json();
    response["url"] = jsonText(head.url);
    response["headers"] = head.headers;
    response["getBytes"] = std::move(getBytes);
    response["getChunk"] = std::move(getChunk);
    response["abort"] = std::move(abort);
    return response;
}

QString BytesFetcher::optionsForLog(const Json& options) {
    if (!options.is_object()) return QString::fromStdString(options.dump(-1, ' ', false, Json::error_handler_t::replace));
    // The body is never copied: it may be large.
    Json shown = Json::object();
    for (const auto& [key, value] : options.items()) {
        if (key == "body" && value.is_string())
            shown[key] = QStringLiteral("<%1 characters>").arg(textOf(value).size()).toStdString();
        else if (key == "body" && (value.is_array() || value.is_binary()))
            shown[key] = QStringLiteral("<%1 bytes>").arg(value.is_binary() ? value.get_binary().size() : value.size()).toStdString();
        else if (key == "bodyBytes" && value.is_string())
            shown[key] = QStringLiteral("<%1 bytes>").arg(textOf(value).size()).toStdString();
        else
            shown[key] = value;
    }
    if (shown.contains("headers") && shown["headers"].is_object()) {
        for (auto& [key, value] : shown["headers"].items()) {
            const QString name = QString::fromStdString(key).toLower();
            if (name == u"authorization" || name == u"proxy-authorization" || name == u"cookie") value = "***";
        }
    }
    return QString::fromStdString(shown.dump(-1, ' ', false, Json::error_handler_t::replace));
}
