/*
 * Keeps the list of running downloads: download() adds an entry before its fetch and afterwards
 * removes it by the token it was given. Cancelling takes the entry out first, then starts its
 * abort callback without waiting, so the download's own later removal finds nothing. The private
 * removals don't signal; their callers notify once at the end.
 */
#include "states/DownloadsState.h"

QString DownloadsState::fmt(DownloadType type, const QString& sourceId, const QString& id) {
    return QLatin1Char('[') + enumName(type) + QStringLiteral("](") + sourceId + QStringLiteral("):") + id;
}

qsizetype DownloadsState::find(const QString& key) const {
    for (qsizetype i = 0; i < _downloads.size(); ++i)
        if (_downloads[i].first == key) return i;
    return -1;
}

QStringList DownloadsState::keys() const {
    QStringList list;
    for (const auto& [key, _] : _downloads) list.append(key);
    return list;
}

std::optional<DownloadObj> DownloadsState::get(const QString& key) const {
    const qsizetype i = find(key);
    return i < 0 ? std::nullopt : std::optional<DownloadObj>(_downloads[i].second);
}

quint64 DownloadsState::_add_n(const QString& key, DownloadObj entry) {
    _logger.trace(QStringLiteral("Adding: \"") + key + QLatin1Char('"'));
    entry.token = _nextToken++;
    // A repeated key keeps its place but takes the new token: once 2 replaces 1, the first
    // download's _remove(key, 1) leaves the second listed.
    const qsizetype i = find(key);
    if (i >= 0)
        _downloads[i].second = entry;
    else
        _downloads.append({key, entry});
    notify();
    return entry.token;
}

void DownloadsState::_remove(const QString& key, quint64 token) {
    _logger.trace(QStringLiteral("Calling downloads._remove(): \"") + key + QLatin1Char('"'));
    const qsizetype i = find(key);
    // Token 0 matches whatever entry the key holds, as real tokens start at 1.
    if (i >= 0 && (token == 0 || _downloads[i].second.token == token)) _downloads.removeAt(i);
}

void DownloadsState::_removeAndSafeAbort(const QString& key) {
    // A copy, so the callback is still there after the removal.
    const auto entry = get(key);
    if (!entry) return; // finished meanwhile
    _remove(key);
    if (!entry->abort) return;
    // A callback that fails (before or while it runs) is logged; the entry is gone already.
    try {
        startWithoutWaiting(entry->abort(), QStringLiteral("download abort"), _logger);
    } catch (...) {
        _logger.error(QStringLiteral("Abort failed: ") + exceptionText(std::current_exception()));
    }
}

void DownloadsState::removeAndSafeAbort_n(const QString& key) {
    _removeAndSafeAbort(key);
    notify();
}

void DownloadsState::removeAndAbortByType_n(DownloadType type) {
    _logger.trace(QStringLiteral("removeAndAbortByType_n: ") + toString());
    // The closing bracket stops a type from matching a longer name that begins with it.
    const QString prefix = QLatin1Char('[') + enumName(type) + QLatin1Char(']');
    // keys() builds a separate list, so removing entries doesn't disturb the loop.
    for (const QString& key : keys())
        if (key.startsWith(prefix)) _removeAndSafeAbort(key);
    notify();
}

QString DownloadsState::toString() const {
    QStringList parts;
    for (const auto& [key, entry] : _downloads) parts.append(key + QStringLiteral(": ") + entry.text);
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}
