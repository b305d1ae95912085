/*
 * Stands in for a plugin catalogue server and builds the zip archives it can serve. Requests reach
 * answer(), which strips the base path, lets an override take precedence and otherwise replies
 * from the catalogue, suggestions, versions and archives held in the object. The recorded requests
 * can be read back afterwards by index. On the archive side, the entry helpers describe files,
 * folders and links, writeZip puts them on disk, and zipBytes returns the result as bytes.
 */
#include "plugin_server_helpers.h"

#include "testutil.h"

#include <QTemporaryDir>
#include <QUrl>

#include <archive.h>
#include <archive_entry.h>

// The handler captures `this`, so the object must stay at its address for as long as the server
// can call it.
FakePluginServer::FakePluginServer(QString basePath)
    : _basePath(std::move(basePath)),
      _server(std::make_unique<TestHttpServer>([this](const TestRequest& request) { return answer(request); })) {}

// The path stays percent-encoded, so a test can check how the client escaped it. The index counts
// requests from 0 and must be in range.
QString FakePluginServer::path(int i) const {
    return QUrl(QString::fromLatin1(requests().at(i).target)).path(QUrl::FullyEncoded);
}

QUrlQuery FakePluginServer::query(int i) const { return QUrlQuery(QUrl(QString::fromLatin1(requests().at(i).target))); }

TestResponse jsonResponse(const Json& body, int status) {
    TestResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = QByteArray::fromStdString(body.dump());
    return response;
}

TestResponse FakePluginServer::answer(const TestRequest& request) const {
    const QUrl target(QString::fromLatin1(request.target));
    const QUrlQuery query(target);
    // The slash at the end keeps a longer name from matching. With a base of /api, the path
    // /api/storage/a.zip gives the endpoint storage/a.zip and the head storage, while
    // /apix/plugins gets a 404.
    const QString prefix = _basePath + QLatin1Char('/');
    const QString path = target.path(QUrl::FullyEncoded);
    if (!path.startsWith(prefix)) return jsonResponse(Json{{"data", nullptr}}, 404);
    const QString endpoint = path.mid(prefix.size());
    const QString head = endpoint.section(QLatin1Char('/'), 0, 0);
    // Looked up by the first path segment, so an override for storage replaces the answer for
    // every archive.
    if (overrides.contains(head)) return overrides.value(head);
    if (endpoint == QLatin1String("plugins")) {
        const int page = query.queryItemValue(QStringLiteral("page")).toInt();
        Json plugins = Json::array();
        // Pages count from 1: with a limit of 20, page 2 covers the indexes 20 to 39. A missing
        // page parameter reads as 0, which makes the first index negative and the list empty,
        // still with status 200. The count sent along is that of the whole catalogue, not of the
        // page.
        for (int i = (page - 1) * limit; i >= 0 && i < page * limit && i < int(catalogue.size()); ++i)
            plugins.push_back(catalogue[size_t(i)]);
        return jsonResponse(Json{{"data", Json{{"plugins", plugins}, {"count", catalogue.size()}, {"limit", limit}}}});
    }
    if (endpoint == QLatin1String("plugin")) {
        const std::string name = query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded).toStdString();
        for (const Json& entry : catalogue)
            if (entry.value("name", "") == name) return jsonResponse(Json{{"data", entry}});
        return jsonResponse(Json{{"data", nullptr}}, 404);
    }
    if (endpoint == QLatin1String("suggestions")) return jsonResponse(Json{{"data", suggestions}});
    if (endpoint == QLatin1String("plugins_versions")) return jsonResponse(Json{{"data", versions}});
    if (head == QLatin1String("storage")) {
        // Takes everything after the first slash and decodes it after the split, so
        // storage/a%2Fb.zip asks for the archive named a/b.zip.
        const QString file = QUrl::fromPercentEncoding(endpoint.section(QLatin1Char('/'), 1).toLatin1());
        TestResponse response;
        response.status = archives.contains(file) ? 200 : 404;
        response.body = archives.contains(file) ? archives.value(file) : QByteArray("no such archive");
        return response;
    }
    return jsonResponse(Json{{"data", nullptr}}, 404);
}

// Entries are written in list order, with names and link targets as given. The first failure ends
// the loop, but the archive is still closed and freed.
bool writeZip(const QString& path, const QList<ZipEntry>& entries) {
    archive* out = archive_write_new();
    archive_write_set_format_zip(out);
    bool ok = archive_write_open_filename(out, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    for (const ZipEntry& spec : entries) {
        if (!ok) break;
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, spec.name.toUtf8().constData());
        if (spec.kind == ZipEntry::folder) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else if (spec.kind == ZipEntry::symlink) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, spec.data.constData());
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            // The declared size covers the data and the zeros after it. When it is not to be
            // known, the field stays unset and the header is written without it.
            if (spec.sizeKnown) archive_entry_set_size(entry, spec.data.size() + spec.zeros);
        }
        ok = archive_write_header(out, entry) == ARCHIVE_OK;
        if (ok && spec.kind == ZipEntry::file) {
            ok = archive_write_data(out, spec.data.constData(), size_t(spec.data.size())) == spec.data.size();
            const QByteArray zeros(1 << 20, '\0');
            // The zeros go out in blocks of 1 MiB, so a huge entry never has to be in memory as a
            // whole. For 2.5 MiB the blocks are 1, 1 and 0.5 MiB; `left` then drops below zero and
            // the loop ends.
            for (qint64 left = spec.zeros; ok && left > 0; left -= zeros.size()) {
                const qint64 n = std::min<qint64>(left, zeros.size());
                ok = archive_write_data(out, zeros.constData(), size_t(n)) == n;
            }
        }
        archive_entry_free(entry);
    }
    // Closing comes first in the condition so that it runs even after a failed write. It also
    // writes the zip's central directory, so a failure here fails the whole archive.
    ok = archive_write_close(out) == ARCHIVE_OK && ok;
    archive_write_free(out);
    return ok;
}

QByteArray zipBytes(const QList<ZipEntry>& entries) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    // The bytes are read before the temporary folder is removed on return. An empty array means
    // that writing failed.
    return writeZip(path, entries) ? readAll(path) : QByteArray();
}

QByteArray infoJson(const QString& type, const QString& version) {
    return QByteArray::fromStdString(Json{{"type", type.toStdString()},
                                          {"title", "Test plugin"},
                                          {"version", version.toStdString()},
                                          {"minimum_app_version", "1.0.0"},
                                          {"permissions", Json::array()}}
                                         .dump());
}

ZipEntry fileEntry(const QString& name, const QByteArray& data, qint64 zeros) {
    // The last value marks the size as known; an entry that should leave it out of its header
    // needs sizeKnown cleared afterwards.
    return ZipEntry{name, data, ZipEntry::file, zeros, true};
}
ZipEntry folderEntry(const QString& name) { return ZipEntry{name, {}, ZipEntry::folder, 0, true}; }
ZipEntry linkEntry(const QString& name, const QByteArray& target) { return ZipEntry{name, target, ZipEntry::symlink, 0, true}; }

QList<ZipEntry> pluginEntries(const QString& id, const QByteArray& script) {
    // The folder entry comes first, and its name ends in a slash, as zip archives mark folders.
    return {folderEntry(id + QStringLiteral("/")), fileEntry(id + QStringLiteral("/script.js"), script),
            fileEntry(id + QStringLiteral("/info.json"), infoJson(QStringLiteral("js:source")))};
}
