#pragma once

#include "logic/Exception.h"
#include "logic/Json.h"
#include "logic/Logger.h"
#include "logic/network.h"

#include <QBuffer>
#include <QByteArray>
#include <QNetworkRequest>
#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QNetworkReply;

// A fetch that the script aborted. Its text form is "KyAbortException: <message>".
class KyAbortException : public AppException {
public:
    explicit KyAbortException(const QString& message)
        : AppException(QStringLiteral("KyAbortException: ") + message), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

// What a fetcher is made with: the plugin's settings at that moment.
struct FetchSettings {
    std::optional<ProxyConfig> proxy;
    bool isTls1_3 = false;
    std::chrono::milliseconds connectTimeout = HttpClient::defaultConnectTimeout;
};

// The head of a response as the script sees it.
struct FetchHead {
    int status = 0;
    bool ok = false;                 // 200 to 299
    std::vector<QString> cookies;    // one Set-Cookie value per cookie, a code unit per byte
    std::optional<QString> location;
    Json headers = Json::object();   // lower-case name -> values joined by ", ", a code unit per byte
    QString url;                     // of the response the client finally gave, redirects followed
};

// One HTTP request of a plugin script, on the plugin's worker: fetch() opens it and gives the
// head; the body is then read once, whole (fetchBytes) or piece by piece (fetchChunk). The reply
// buffers at most `bufferLimit` bytes ahead of the script: reading from the network pauses until
// the script asks for more (once the server has closed, Qt takes what the socket still holds).
// abort() may come at any time and is final.
class BytesFetcher {
public:
    static constexpr qint64 bufferLimit = 1024 * 1024;

    // `client` serves the request; it outlives the fetcher (the fetcher holds it).
    BytesFetcher(FetchSettings settings, std::shared_ptr<HttpClient> client);
    ~BytesFetcher();
    BytesFetcher(const BytesFetcher&) = delete;
    BytesFetcher& operator=(const BytesFetcher&) = delete;

    // Fails with KyAbortException "fetch aborted" once aborted; with the network's or the
    // options' failure otherwise (logged as "fetch error"). The options: "method", "headers" (each
    // value's code units 0 to 255 go out as one byte each), "body" (a text, sent as its UTF-8, or
    // bytes or a list of byte values, sent as they are), or instead "bodyBytes" (a text whose code
    // units 0 to 255 are the bytes), "redirect" ("follow", the default, or "error": a redirect then
    // fails the fetch and nothing further is fetched). The request carries no Content-Type but one
    // the headers give. Redirects are followed as browsers do: 301, 302, 303, 307 and 308 with a
    // Location, at most 20; any other response, one of these without a Location included, is final.
    QCoro::Task<FetchHead> fetch(QString url, Json options);
    QCoro::Task<std::vector<uint8_t>> fetchBytes();
    // The next piece, or none at the end of the body and on every call after it (or after abort).
    QCoro::Task<std::optional<QByteArray>> fetchChunk();
    void abort();

    const FetchSettings& settings() const { return _settings; }
    bool isAborted() const { return _aborted; }

    // The response object of a script: the head's fields and the three functions, which the
    // caller supplies as engine host functions.
    static Json makeResponseObj(const FetchHead& head, Json abort, Json getBytes, Json getChunk);
    // The debug text of a request: Authorization, Cookie and proxy credentials masked, the body by
    // its length only.
    static QString optionsForLog(const Json& options);

private:
    // A request as it goes out: it changes at a redirect that turns it into a GET, or to another site.
    struct Outgoing {
        QNetworkRequest request;
        QByteArray method;
        std::shared_ptr<QBuffer> body; // read again from its start at each hop that sends it
    };
    static QUrl addressOf(const QString& url);
    // Takes the body out of `options`.
    Outgoing _makeHttpClientRequest(const QUrl& uri, const QByteArray& method, Json& options);
    QNetworkReply* _send(const Outgoing& outgoing);
    QCoro::Task<> waitForFinalHead();
    QCoro::Task<> waitForReply();
    // Where a redirect of the client's own kind sends the request (not yet checked), or none for a final response.
    static std::optional<QUrl> redirectTarget(const QNetworkReply& reply, const QUrl& from);
    Outgoing nextHop(Outgoing outgoing, const QUrl& to) const;
    void takeBody(const char* how);
    void failIfBroken() const;

    FetchSettings _settings;
    std::shared_ptr<HttpClient> _client;
    QPointer<QNetworkReply> _request;
    // What the replies read the request body from: kept until the fetcher goes (after the reply was
    // aborted), as Qt may still be sending it when the head arrives.
    std::shared_ptr<QBuffer> _sentBody;
    bool _aborted = false;
    bool _fetched = false;
    bool _bodyTaken = false;
    bool _chunkIter = false;     // getChunk has started reading
    bool _chunksCancelled = false;
    Logger _logger{QStringLiteral("BytesFetcher: ")};
};
