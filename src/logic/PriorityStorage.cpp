/*
 * Keeps the list in memory; load replaces it from the config, and add reaches the config only
 * through save.
 */
#include "logic/PriorityStorage.h"

#include "logic/Config.h"

PriorityStorage::PriorityStorage(Config& config, std::string key, int maxCount)
    : _config(config), _key(std::move(key)), _maxCount(maxCount) {}

void PriorityStorage::load() { _list = _config.getStringList(_key); }

void PriorityStorage::add(const QString& value) {
    // Removed before prepending, so a repeat moves to the front: b added to [a, b] gives [b, a].
    _list.removeAll(value);
    _list.prepend(value);
    if (_list.size() > _maxCount) _list.resize(_maxCount);
}

bool PriorityStorage::save() {
    Json array = Json::array();
    for (const QString& s : _list) array.push_back(s.toStdString());
    return _config.saveProperty(_key, array);
}

bool PriorityStorage::addAndSave(const QString& value) {
    add(value);
    return save();
}
