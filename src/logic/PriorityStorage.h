#pragma once

#include <QStringList>
#include <string>

class Config;

// A most-recent-first list of distinct strings under one settings key, at most `maxCount` long.
class PriorityStorage {
public:
    PriorityStorage(Config& config, std::string key, int maxCount);

    void load();
    void add(const QString& value);
    bool save();
    bool addAndSave(const QString& value);

    const QStringList& list() const { return _list; }

private:
    Config& _config;
    std::string _key;
    int _maxCount;
    QStringList _list;
};
