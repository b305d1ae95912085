/*
 * Loads a JSON object from a file, creating the file as "{}" when it is absent, and keeps it in
 * memory. Reads are answered from memory, while saveProperty writes the whole object back through
 * saveConfig. A store made by empty() has no path, so its values live in memory only.
 */
#include "logic/JsonStorage.h"

#include "logic/Exception.h"
#include "logic/Logger.h"
#include "logic/files.h"

#include <QFile>
#include <QFileInfo>

JsonStorage::JsonStorage(const QString& path) : _file(path) {
    if (QFileInfo::exists(path)) {
        QFile f(path);
        QByteArray text;
        // Only a regular file is opened: a FIFO would block the open.
        if (QFileInfo(f).isFile() && f.open(QIODevice::ReadOnly)) text = f.readAll();
        // A path that is no regular file was never opened and lands here too; clearing the text
        // keeps half-read content from being parsed.
        if (!f.isOpen() || f.error() != QFileDevice::NoError) {
            log(QStringLiteral("Exception while reading music file ") + f.errorString());
            text.clear();
        }
        Json parsed = parseJson(text); // a decoding error goes to the owner
        if (!parsed.is_object()) throw AppException(QStringLiteral("JsonStorage: not a JSON object: ") + path);
        _map = std::move(parsed);
    } else {
        log(QStringLiteral("INFO: Creating config file"));
        if (!writeToFile(path, QStringLiteral("{}"))) throw AppException(QStringLiteral("JsonStorage: cannot create ") + path);
    }
}

JsonStorage JsonStorage::empty() { return JsonStorage(); }

// A missing key and a stored null both give null.
Json JsonStorage::getProperty(const std::string& key) const {
    const auto it = _map.find(key);
    return it == _map.end() ? Json() : *it;
}

bool JsonStorage::saveProperty(const std::string& key, const Json& value) {
    // Memory keeps the new value even when the write fails.
    _map[key] = value;
    return saveConfig();
}

bool JsonStorage::saveConfig() {
    if (_file.isEmpty()) return false;
    // The replace handler substitutes invalid UTF-8, where the default one would throw.
    const bool ok = writeToFile(_file, QString::fromStdString(_map.dump(-1, ' ', false, Json::error_handler_t::replace)));
    if (!ok) log(QStringLiteral("WARN: Config file wasn't written"));
    return ok;
}

QString JsonStorage::toString() const {
    return QString::fromStdString(_map.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void JsonStorage::log(const QString& text) { gLogger().log(QStringLiteral("JsonStorage: ") + text); }
