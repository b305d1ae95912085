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

bool isFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
}

// A redirect with somewhere to go: the client follows it (or fails the request), so it is never
// the final response.
bool isFollowed(const QNetworkReply& reply, int status) {
    return isFollowedRedirect(status) && reply.hasRawHeader("location");
}

// What Qt reads the request body from; it lives as long as the reply.
std::unique_ptr<QBuffer> bodyDevice(const QByteArray& bytes) {
    auto device = std::make_unique<QBuffer>();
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
std::unique_ptr<QBuffer> bodyOf(Json& given) {
    if (given.is_string()) return bodyDevice(textOf(given).toUtf8());
    if (given.is_binary() && !given.get_binary().has_subtype())
        return std::make_unique<OwnedBytesDevice>(std::vector<uint8_t>(std::move(given.get_binary())));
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
        const QUrl uri(url, QUrl::StrictMode);
        if (!uri.isValid() || uri.isRelative())
            throw AppException(QStringLiteral("Malformed address: \"%1\"").arg(shownUrl(QUrl(url))));
        QByteArray method = "GET";
        if (options.is_object() && options.contains("method")) {
            const Json& given = options["method"];
            if (!given.is_string()) throw AppException(QStringLiteral("The fetch option \"method\" must be a text"));
            method = textOf(given).toUpper().toUtf8();
            if (!isToken(method)) throw AppException(QStringLiteral("The fetch method \"%1\" is not a method name").arg(textOf(given)));
        }
        const bool follows = followsRedirects(options);
        gLogger().debug(QStringLiteral("(%1, %2, %3)").arg(QString::fromUtf8(method), shownUrl(uri), optionsForLog(options)));
        _request = _makeHttpClientRequest(uri, method, options, follows);
        QNetworkReply* reply = _request;
        // Each hop's head is judged as it comes, before Qt follows the redirect and clears it.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, hops = _hops, follows] {
            hops->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            hops->following = follows && isFollowed(*reply, hops->status);
        });
        QObject::connect(reply, &QNetworkReply::redirected, reply, [hops = _hops] { hops->redirected = true; });
        // Until the final response's head: not an interim one, nor a redirect the client follows.
        while (_request && !_aborted && (_hops->status < 200 || _hops->following) && !_request->isFinished()) {
            auto waiting = waitForReply();
            co_await std::move(waiting);
        }
        if (_aborted) throw KyAbortException(abortedText);
        if (!_request) throw AppException(QStringLiteral("The request ended before it was answered"));
        if (!_request->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() || isTransportError(_request->error()))
            throw AppException(replyErrorText(*_request));
        const int status = _request->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!follows && isFollowed(*_request, status)) {
            _request->abort();  // nothing further is read or fetched
            throw AppException(QStringLiteral("The request to %1 was redirected, and its redirect mode is \"error\"").arg(shownUrl(uri)));
        }
        // A reply can end without an error while showing the interim status 100 it starts from or
        // a redirect it did not follow: there is no final response to describe.
        if (status < 200 || _hops->following || isFollowed(*_request, status)) {
            const QUrl last = _request->url();
            throw AppException(QStringLiteral("The request to %1 ended without a final response").arg(shownUrl(uri)) +
                               (_hops->redirected ? QStringLiteral(" (last redirected to %1)").arg(shownUrl(last)) : QString()));
        }
        FetchHead head = headOf(*_request);
        // The address as the script gave it, unless a redirect took the request elsewhere.
        head.url = _hops->redirected ? _request->url().toString(QUrl::FullyEncoded) : url;
        co_return head;
    } catch (...) {
        failure = std::current_exception();
    }
    _logger.exception(QStringLiteral("fetch error"), exceptionText(failure));
    std::rethrow_exception(failure);
}

QNetworkReply* BytesFetcher::_makeHttpClientRequest(const QUrl& uri, const QByteArray& method, Json& options,
                                                    bool followRedirects) {
    QNetworkRequest request(uri);
    // As the script's own HTTP client would: HTTP/1.1, where reading pauses while the script does not read.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (!followRedirects) request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QBuffer> body;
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
        reply = _client->sendCustomRequest(request, method, body.get());
        body.release()->setParent(reply);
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
