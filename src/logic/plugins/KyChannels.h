#pragma once

#include "logic/Json.h"
#include "logic/Logger.h"
#include "logic/network.h"
#include "logic/plugins/BytesFetcher.h"
#include "logic/plugins/JsEngine.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class KyJsRuntime;

// What a plugin's info.json grants its host functions ("permissions": "net", "read", "write").
struct PluginRights {
    bool net = false;
    bool read = false;
    bool write = false;
    // Names outside the three are ignored here: info.json is checked where it is read.
    static PluginRights fromNames(const QStringList& names);
};

// The "KY." channels of one plugin's worker and the state behind them: the proxy and TLS settings
// of its fetches and the fetchers a script keeps by id. Lives in its KyJsRuntime and, like it, is
// used only on the worker once the worker has started.
class KyChannels {
public:
    KyChannels(KyJsRuntime& runtime, Logger& logger);
    ~KyChannels();
    KyChannels(const KyChannels&) = delete;
    KyChannels& operator=(const KyChannels&) = delete;

    void setRights(PluginRights rights) { _rights = rights; }
    const PluginRights& rights() const { return _rights; }
    // Registers the fourteen channels, in their order.
    void registerAll();
    // Aborts every fetch still running: their waits end and their scripts' calls fail.
    void close();

    const std::optional<ProxyConfig>& proxyConfig() const { return _proxyConfig; }
    bool isTls1_3() const { return _isTls1_3; }
    // Tests shorten it; plugins always get the client's 120 s.
    void setConnectTimeout(std::chrono::milliseconds timeout) { _connectTimeout = timeout; }

    // One-off fetch with the current settings: the response object of the script.
    QCoro::Task<Json> _KY_fetch(QString url, Json options);
    // Strict UTF-8: malformed bytes fail.
    static QString _KY_uint8ListToString(const QByteArray& bytes);

private:
    ChannelFunction gated(bool PluginRights::*right, const char* rightName, const QString& channel, bool later,
                          ChannelFunction function);
    std::shared_ptr<BytesFetcher> newFetcher();
    std::shared_ptr<HttpClient> clientFor(const FetchSettings& settings);
    std::shared_ptr<BytesFetcher> registered(const Json& arg, const QString& channel) const;
    Json responseObject(const std::shared_ptr<BytesFetcher>& fetcher, const FetchHead& head);
    QString canonicalFile(const Json& arg, const QString& channel);

    ChannelResult fetchChannel(Json arg);
    ChannelResult readFile(Json arg);
    ChannelResult existsSync(Json arg);
    ChannelResult readFileSync(Json arg);
    ChannelResult setProxyConfig(Json arg);
    ChannelResult setTls13(Json arg);
    ChannelResult uint8ListToString(Json arg);
    ChannelResult newFetcherChannel(Json arg);
    ChannelResult deleteFetcher(Json arg);
    ChannelResult fetchRegistered(Json arg);
    ChannelResult abortRegistered(Json arg);
    ChannelResult logGeneral(Json arg);

    KyJsRuntime& _runtime;
    Logger& _logger;
    PluginRights _rights;
    std::optional<ProxyConfig> _proxyConfig;
    bool _isTls1_3 = false;
    std::chrono::milliseconds _connectTimeout = HttpClient::defaultConnectTimeout;
    std::map<int, std::shared_ptr<BytesFetcher>> _fetchers;
    int _fetcherIdCounter = 0;
    std::vector<std::weak_ptr<BytesFetcher>> _live;  // every fetcher made, until it is gone
    std::map<QString, std::shared_ptr<HttpClient>> _clients;  // the worker's clients, by settings
    bool _closed = false;
};
