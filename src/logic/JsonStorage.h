#pragma once

#include "logic/Json.h"
#include <QString>

// One flat JSON object in memory, mirrored compact and atomically to its own file.
class JsonStorage {
public:
    // Opens the store on `path`; throws when the file holds no JSON object or cannot be created.
    explicit JsonStorage(const QString& path);
    // A store without a file: it is never saved.
    static JsonStorage empty();

    Json getProperty(const std::string& key) const;
    bool saveProperty(const std::string& key, const Json& value);
    bool saveConfig();
    QString toString() const;

    const QString& file() const { return _file; }
    const Json& map() const { return _map; }

private:
    JsonStorage() = default;
    static void log(const QString& text);

    QString _file;
    Json _map = Json::object();
};
