#pragma once

#include "logic/Json.h"
#include "net_helpers.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrlQuery>

#include <memory>

// A plugin server on the local test server: catalogue pages, details, suggestions, versions and
// archives under `basePath`, answering as the real one does, every payload under "data".
class FakePluginServer {
public:
    explicit FakePluginServer(QString basePath = QStringLiteral("/api"));

    // The base address a PluginsClient is made with.
    QString url() const { return _server->url(_basePath); }
    const QList<TestRequest>& requests() const { return _server->requests; }
    // The path and the decoded query of request `i`.
    QString path(int i) const;
    QUrlQuery query(int i) const;

    Json catalogue = Json::array();  // plugin summaries, paged by `limit`
    int limit = 2;
    Json versions = Json::array();   // the "plugins_versions" payload
    Json suggestions = Json::array();
    QMap<QString, QByteArray> archives;  // "<name>.zip" to its bytes
    // Answers for an endpoint ("plugins", "plugin", …) that replace the normal answer.
    QMap<QString, TestResponse> overrides;

private:
    TestResponse answer(const TestRequest& request) const;

    QString _basePath;
    std::unique_ptr<TestHttpServer> _server;
};

TestResponse jsonResponse(const Json& body, int status = 200);

// One entry of a test archive.
struct ZipEntry {
    enum Kind { file, folder, symlink };
    QString name;
    QByteArray data;
    Kind kind = file;
    qint64 zeros = 0;       // this many zero bytes follow `data` (a zip bomb compresses them away)
    bool sizeKnown = true;  // false leaves the size out of the entry's header
};
ZipEntry fileEntry(const QString& name, const QByteArray& data, qint64 zeros = 0);
ZipEntry folderEntry(const QString& name);
ZipEntry linkEntry(const QString& name, const QByteArray& target);
// Writes the entries as a zip archive; false on failure.
bool writeZip(const QString& path, const QList<ZipEntry>& entries);
QByteArray zipBytes(const QList<ZipEntry>& entries);
// A minimal plugin folder "<id>/script.js" and "<id>/info.json".
QList<ZipEntry> pluginEntries(const QString& id, const QByteArray& script = "globalThis.plugin = {};");
QByteArray infoJson(const QString& type, const QString& version = QStringLiteral("1.0.0"));
