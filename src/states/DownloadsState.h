#pragma once

#include "logic/Exception.h"
#include "logic/Logger.h"
#include "logic/async.h"
#include "logic/enums.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

// One running download as the downloads popup lists it.
struct DownloadObj {
    QString text;
    std::function<QCoro::Task<>()> abort;
    quint64 token = 0; // tells two downloads under one key apart
};

// The observable registry of running downloads, keyed "[<type>](<sourceId>):<id>", in insertion order.
class DownloadsState : public QObject {
    Q_OBJECT
public:
    explicit DownloadsState(QObject* parent = nullptr) : QObject(parent) {}

    static QString fmt(DownloadType type, const QString& sourceId, const QString& id);
    bool has(const QString& key) const { return find(key) >= 0; }
    Q_INVOKABLE bool hasPlayId(const QString& sourceId, const QString& id) const { return has(fmt(DownloadType::play, sourceId, id)); }
    QStringList keys() const;
    std::optional<DownloadObj> get(const QString& key) const;

    void removeAndSafeAbort_n(const QString& key);
    void removeAndAbortByType_n(DownloadType type);

    // Registers the download, runs `fetch`, and removes its own entry when it ends; a failure or a
    // null answer gives none.
    template <class T>
    QCoro::Task<std::optional<T>> download(QString key, QString text, std::function<QCoro::Task<std::optional<T>>()> fetch,
                                           std::function<QCoro::Task<>()> abort) {
        const quint64 token = _add_n(key, DownloadObj{text, std::move(abort), 0});
        std::optional<T> result;
        try {
            auto running = fetch();
            result = co_await std::move(running);
            if (!result) _logger.warn(QStringLiteral("bad ret: null"));
        } catch (...) {
            _logger.error(QStringLiteral("Aborted or errored: ") + exceptionText(std::current_exception()));
        }
        _remove(key, token);
        notify();
        co_return result;
    }

    QString toString() const;

Q_SIGNALS:
    void changed();

private:
    void notify() { Q_EMIT changed(); }
    qsizetype find(const QString& key) const;
    quint64 _add_n(const QString& key, DownloadObj entry);
    // Removes the key; with a token, only when the entry is still that download's own.
    void _remove(const QString& key, quint64 token = 0);
    void _removeAndSafeAbort(const QString& key);

    QList<QPair<QString, DownloadObj>> _downloads;
    quint64 _nextToken = 1;
    Logger _logger{QStringLiteral("DownloadsState: ")};
};
