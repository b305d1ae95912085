#pragma once

#include "logic/Json.h"
#include "logic/Logger.h"
#include "logic/network.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The client of the plugin server: catalogue pages, plugin details, suggestions, the versions of
// installed plugins and plugin archives. Every JSON answer carries its payload under "data".
// Callers make one per use; a client may have several requests open at once, and a request
// keeps running (and its task valid) when the client is dropped meanwhile.
class PluginsClient {
public:
    static constexpr std::chrono::milliseconds connectTimeout{5000};

    // `serverUrl` is the selected server, Config::pluginsServerUrl(); its path is the base of every
    // request. Qt sends its own "User-Agent: Mozilla/5.0": it cannot send a request without one.
    explicit PluginsClient(const QString& serverUrl);

    // The catalogue page `page` (1 first) for `search`; no sort sends the sort parameters empty.
    QCoro::Task<Json> getPlugins(QString search, int page, std::optional<QString> orderBy = std::nullopt,
                                 std::optional<QString> orderDirection = std::nullopt) const;
    QCoro::Task<Json> getPlugin(QString name) const;
    QCoro::Task<Json> getSuggestions(QString search) const;
    // The server's {"name", "version"} entries for the plugins; no request for no names.
    QCoro::Task<Json> getPluginsVersions(QStringList names) const;
    // Streams "storage/<name>.zip" into `filePath` whatever the status: 0 for 200, the status for
    // any other answer, -1 when the request or the file failed (the file then keeps what it had).
    // Plugin code comes over https with the certificate checked, or over http with a warning.
    QCoro::Task<int> downloadPlugin(QString name, QString filePath) const;
    // The user's message for a downloadPlugin result other than 0.
    static QString explain(int code);

    const QUrl& serverUri() const { return _serverUri; }

private:
    using Query = std::vector<std::pair<QString, QString>>;
    // The base path's segments, then `segments` (each one encoded segment); `query` replaces the base's.
    QUrl _endpointUrl(const QStringList& segments, const std::optional<Query>& query) const;
    QUrl _searchUrl(const QString& search, int page, const QString& orderBy, const QString& orderDirection) const;
    QUrl _pluginUrl(const QString& name) const;
    QUrl suggestionUrl(const QString& search) const;
    QUrl _pluginsVersionsUrl(const QStringList& names) const;
    QUrl downloadPluginUrl(const QString& name) const;

    QUrl _serverUri;
    std::shared_ptr<HttpClient> _httpClient;
    std::shared_ptr<Logger> _logger;
};
