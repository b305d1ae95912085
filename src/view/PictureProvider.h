#pragma once

#include "logic/Logger.h"
#include "logic/Tags.h"
#include "logic/utils_host.h"

#include <QCoroTask>

#include <QCache>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QQuickAsyncImageProvider>
#include <QSet>
#include <QThreadPool>

#include <memory>
#include <optional>

class HttpClient;
class Item;
class WebFileCache;

// The pictures the window has named: one key per distinct picture (cover bytes by their content,
// a cover still in a file by the object shared by its tracks, a cached file by its path), and the
// decoded images by key, size and corner radius. Named on the UI thread, read by the decoders.
class PictureStore {
public:
    // What a key stands for: the bytes, a cover still in its file, or a file.
    struct Source {
        QByteArray bytes;
        LazyPicturePtr lazy;
        QString path;
    };

    // `heldBytes` bounds the bytes kept for named pictures, `imageBytes` the decoded images.
    explicit PictureStore(qint64 heldBytes = 256LL << 20, qint64 imageBytes = 96LL << 20);

    QString keyOf(const PictureTag& picture);
    QString keyOf(const LazyPicturePtr& lazy);
    QString keyOfFile(const QString& path);
    std::optional<Source> source(const QString& key) const;

    std::optional<QImage> image(const QString& id) const;
    void storeImage(const QString& id, const QImage& image);
    int decodedCount() const;

private:
    QString _register(const QString& key, Source source, qint64 cost);

    mutable QMutex _mutex;
    QCache<QString, Source> _sources;
    // The key of bytes already hashed, by their data: the source holds the bytes, so the address
    // cannot be reused while the entry lives.
    QHash<const char*, QString> _keyByData;
    QCache<QString, QImage> _images;
    int _decoded = 0;
};

// The window's one image provider, "image://picture/<id>". An id is a key of the store, or "logo",
// optionally followed by "/r<radius>": the picture fitted inside the requested size (never
// enlarged), with rounded corners of that radius at the displayed size. Decoding runs on a thread
// pool, bounded by an allocation limit; what cannot be decoded is the grey logo.
class PictureProvider : public QQuickAsyncImageProvider {
public:
    static constexpr auto providerId = "picture";
    // Decoding refuses pictures that would need more than this (megabytes).
    static constexpr int allocationLimitMb = 64;

    explicit PictureProvider(std::shared_ptr<PictureStore> store);
    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

    // The work of a request, on any thread: the picture of `id` at `requestedSize`, the logo when
    // it is unknown or cannot be decoded.
    static QImage render(PictureStore& store, const QString& id, const QSize& requestedSize);
    static QImage decode(const QByteArray& bytes, const QSize& requestedSize);

private:
    std::shared_ptr<PictureStore> _store;
    QThreadPool _pool;
};

// How QML names pictures (singleton "Pictures"): image URLs of the provider. An empty picture
// names the logo.
class Pictures : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString logo READ logo CONSTANT)
    // Rises when a downloaded picture arrives in the web cache: bindings that named a web picture
    // name it again.
    Q_PROPERTY(int webPicturesVersion READ webPicturesVersion NOTIFY webPicturesChanged)
public:
    Pictures(std::shared_ptr<PictureStore> store, WebFileCache* webFileCache, QObject* parent = nullptr);
    ~Pictures() override;

    QString logo() const;
    // The cover of a track or group: the bytes it holds, else the cover still in its file (read
    // only when shown).
    QString urlOf(const Item* item);
    QString urlOf(const std::optional<PictureTag>& picture);
    // The web picture's cached file; else the logo while it is downloaded into the web cache
    // (webPicturesChanged follows), and for good when it cannot be.
    Q_INVOKABLE QString urlOfWebPicture(const QString& url);
    bool isFetching(const QString& url) const { return _fetching.contains(url); }
    int webPicturesVersion() const { return _webPicturesVersion; }
    // A local picture file.
    Q_INVOKABLE QString urlOfFile(const QString& path);
    // The URL with the corner radius the provider rounds to.
    Q_INVOKABLE static QString withRadius(const QString& url, double radius);

    PictureStore& store() { return *_store; }
    // How a download waits between its attempts; tests replace it.
    RetryWait retryWait;

Q_SIGNALS:
    void webPicturesChanged();

private:
    QCoro::Task<> _fetchAsync(QString url);

    std::shared_ptr<PictureStore> _store;
    WebFileCache* _webFileCache;
    std::unique_ptr<HttpClient> _client;
    QSet<QString> _fetching;
    int _webPicturesVersion = 0;
    Logger _logger{QStringLiteral("Pictures: ")};
};
