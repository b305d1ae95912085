#include "view/PictureProvider.h"

#include "logic/GroupItem.h"
#include "logic/MusicItem.h"
#include "logic/async.h"
#include "logic/fs/download_funcs.h"
#include "logic/network.h"
#include "logic/webFileCache.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImageReader>
#include <QPointer>
#include <QPainter>
#include <QPainterPath>
#include <QRunnable>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {
const QString logoKey = u"logo"_s;
const QString logoPath = u":/assets/images/logo_ky_512_gaps_gray.png"_s;
constexpr qint64 bytesPerMb = 1LL << 20;

QString urlOfId(const QString& id) { return u"image://"_s + QLatin1String(PictureProvider::providerId) + u'/' + id; }

// The id's key and radius ("<key>/r<radius>").
std::pair<QString, double> splitId(const QString& id) {
    const qsizetype slash = id.lastIndexOf(u"/r"_s);
    if (slash < 0) return {id, 0};
    bool ok = false;
    const double radius = id.mid(slash + 2).toDouble(&ok);
    return {id.left(slash), ok && radius > 0 ? radius : 0};
}

QSize fitted(QSize size, const QSize& box) {
    if (box.width() > 0 && box.height() > 0) return size.scaled(box, Qt::KeepAspectRatio);
    if (box.width() > 0) return size.scaled(box.width(), INT_MAX, Qt::KeepAspectRatio);
    if (box.height() > 0) return size.scaled(INT_MAX, box.height(), Qt::KeepAspectRatio);
    return size;
}

// `radius` is in displayed pixels: the image is shown fitted in the requested box.
QImage rounded(const QImage& image, double radius, const QSize& requestedSize) {
    if (radius <= 0 || image.isNull()) return image;
    const QSize shown = fitted(image.size(), requestedSize);
    const double scale = shown.width() > 0 ? double(image.width()) / shown.width() : 1.0;
    QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    const double r = radius * scale;
    clip.addRoundedRect(QRectF(QPointF(0, 0), image.size()), r, r);
    painter.setClipPath(clip);
    painter.drawImage(0, 0, image);
    return out;
}

class PictureResponse : public QQuickImageResponse {
public:
    // Shared with the decoder: the response while it lives. The decoder posts to it only under the
    // lock, and Qt drops events posted to an object that is deleted before they arrive.
    struct Link {
        QMutex mutex;
        PictureResponse* response = nullptr;
    };

    PictureResponse() : link(std::make_shared<Link>()) { link->response = this; }
    ~PictureResponse() override {
        QMutexLocker lock(&link->mutex);
        link->response = nullptr;
    }
    QQuickTextureFactory* textureFactory() const override { return QQuickTextureFactory::textureFactoryForImage(_image); }
    void finish(const QImage& image) {
        _image = image;
        Q_EMIT finished();
    }

    const std::shared_ptr<Link> link;

private:
    QImage _image;
};

class RenderJob : public QRunnable {
public:
    RenderJob(std::shared_ptr<PictureStore> store, QString id, QSize size, std::shared_ptr<PictureResponse::Link> link)
        : _store(std::move(store)), _id(std::move(id)), _size(size), _link(std::move(link)) {}
    void run() override {
        const QImage image = PictureProvider::render(*_store, _id, _size);
        QMutexLocker lock(&_link->mutex);
        if (PictureResponse* response = _link->response)
            QMetaObject::invokeMethod(response, [response, image] { response->finish(image); }, Qt::QueuedConnection);
    }

private:
    std::shared_ptr<PictureStore> _store;
    QString _id;
    QSize _size;
    std::shared_ptr<PictureResponse::Link> _link;
};
} // namespace

// ---- Store

PictureStore::PictureStore(qint64 heldBytes, qint64 imageBytes) {
    // Costs in kilobytes: QCache counts in int.
    _sources.setMaxCost(int(heldBytes >> 10));
    _images.setMaxCost(int(imageBytes >> 10));
}

QString PictureStore::_register(const QString& key, Source source, qint64 cost) {
    if (!_sources.contains(key)) _sources.insert(key, new Source(std::move(source)), int(std::max<qint64>(1, cost >> 10)));
    return key;
}

QString PictureStore::keyOf(const PictureTag& picture) {
    if (picture.bytes.isEmpty()) return logoKey;
    QMutexLocker lock(&_mutex);
    const auto known = _keyByData.constFind(picture.bytes.constData());
    if (known != _keyByData.cend() && _sources.contains(*known)) return *known;
    // Equal covers read from different files share one key, so they are decoded once.
    const QString key =
        u"b"_s + QString::fromLatin1(QCryptographicHash::hash(picture.bytes, QCryptographicHash::Sha1).toHex());
    _keyByData.insert(picture.bytes.constData(), key);
    if (Source* held = _sources.object(key)) {
        // Another copy of the same bytes: keep the one whose address is remembered.
        held->bytes = picture.bytes;
        return key;
    }
    return _register(key, Source{picture.bytes, nullptr, {}}, picture.bytes.size());
}

QString PictureStore::keyOf(const LazyPicturePtr& lazy) {
    if (!lazy) return logoKey;
    QMutexLocker lock(&_mutex);
    // The source holds the object, so its address names only it.
    const QString key = u"l"_s + QString::number(quintptr(lazy.get()), 16);
    return _register(key, Source{{}, lazy, {}}, 1024);
}

QString PictureStore::keyOfFile(const QString& path) {
    if (path.isEmpty()) return logoKey;
    QMutexLocker lock(&_mutex);
    // A key, never the path, goes into the URL.
    const QString key = u"f"_s + QString::fromLatin1(QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex());
    return _register(key, Source{{}, nullptr, path}, 1024);
}

std::optional<PictureStore::Source> PictureStore::source(const QString& key) const {
    QMutexLocker lock(&_mutex);
    const Source* found = _sources.object(key);
    return found ? std::optional<Source>(*found) : std::nullopt;
}

std::optional<QImage> PictureStore::image(const QString& id) const {
    QMutexLocker lock(&_mutex);
    const QImage* found = _images.object(id);
    return found ? std::optional<QImage>(*found) : std::nullopt;
}

void PictureStore::storeImage(const QString& id, const QImage& image) {
    QMutexLocker lock(&_mutex);
    ++_decoded;
    _images.insert(id, new QImage(image), int(std::max<qint64>(1, image.sizeInBytes() >> 10)));
}

int PictureStore::decodedCount() const {
    QMutexLocker lock(&_mutex);
    return _decoded;
}

// ---- Provider

PictureProvider::PictureProvider(std::shared_ptr<PictureStore> store) : _store(std::move(store)) {
    QImageReader::setAllocationLimit(allocationLimitMb);
    _pool.setMaxThreadCount(2);
}

QQuickImageResponse* PictureProvider::requestImageResponse(const QString& id, const QSize& requestedSize) {
    auto* response = new PictureResponse;
    _pool.start(new RenderJob(_store, id, requestedSize, response->link));
    return response;
}

QImage PictureProvider::decode(const QByteArray& bytes, const QSize& requestedSize) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return {};
    // A huge header is refused before anything is allocated; decoders that cannot scale while
    // reading still meet the reader's allocation limit.
    if (qint64(size.width()) * size.height() * 4 > qint64(allocationLimitMb) * bytesPerMb) return {};
    const QSize target = fitted(size, requestedSize);
    const bool isShrunk = target.width() < size.width() && !target.isEmpty();
    // Only JPEG is scaled while it is read (its decoder skips what it need not decode). Qt's PNG
    // reader keeps a palette or 1-bit picture in its own format when it scales: the smooth pixels
    // come back re-quantised and dithered to noise, a 1-bit one with a black and white palette.
    if (isShrunk && reader.format() == "jpeg") reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull()) return {};
    // Whatever the file held (1, 2, 4 or 8-bit palettes, grey, 16 bits a channel, CMYK), the
    // scaling, the corners and the scene graph get 32-bit pixels.
    image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (image.size() != target && isShrunk) image = image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage PictureProvider::render(PictureStore& store, const QString& id, const QSize& requestedSize) {
    const QString cacheId = id + u'@' + QString::number(requestedSize.width()) + u'x' + QString::number(requestedSize.height());
    if (std::optional<QImage> cached = store.image(cacheId)) return *cached;
    const auto [key, radius] = splitId(id);
    QImage image;
    if (const std::optional<PictureStore::Source> source = store.source(key)) {
        QByteArray bytes = source->bytes;
        if (source->lazy) {
            const std::optional<PictureTag> picture = source->lazy->get();
            if (picture) bytes = picture->bytes;
        } else if (!source->path.isEmpty()) {
            QFile file(source->path);
            if (file.open(QIODevice::ReadOnly)) bytes = file.read(qint64(allocationLimitMb) * bytesPerMb);
        }
        if (!bytes.isEmpty()) image = decode(bytes, requestedSize);
    }
    if (image.isNull()) {
        QFile logo(logoPath);
        if (logo.open(QIODevice::ReadOnly)) image = decode(logo.readAll(), requestedSize);
    }
    image = rounded(image, radius, requestedSize);
    store.storeImage(cacheId, image);
    return image;
}

// ---- Names for QML

Pictures::Pictures(std::shared_ptr<PictureStore> store, WebFileCache* webFileCache, QObject* parent)
    : QObject(parent), _store(std::move(store)), _webFileCache(webFileCache) {}

Pictures::~Pictures() = default;

QString Pictures::logo() const { return urlOfId(logoKey); }

QString Pictures::urlOf(const Item* item) {
    if (const auto* track = dynamic_cast<const MusicItem*>(item)) {
        if (track->tags.picture) return urlOf(track->tags.picture);
        return urlOfId(_store->keyOf(track->lazyPicture));
    }
    if (const auto* group = dynamic_cast<const GroupItem*>(item)) {
        if (group->lazyPicture()) return urlOfId(_store->keyOf(group->lazyPicture()));
        return urlOf(group->picture());
    }
    return logo();
}

QString Pictures::urlOf(const std::optional<PictureTag>& picture) {
    return picture ? urlOfId(_store->keyOf(*picture)) : logo();
}

QString Pictures::urlOfWebPicture(const QString& url) {
    const std::optional<CachedWebFile> cached = _webFileCache ? _webFileCache->getFileFromCache(url) : std::nullopt;
    if (cached) return urlOfFile(cached->path);
    const QUrl parsed(url);
    // One download per address at a time; the client serves only http and https.
    if (_webFileCache && parsed.isValid() && (parsed.scheme() == u"http"_s || parsed.scheme() == u"https"_s) &&
        !_fetching.contains(url)) {
        _fetching.insert(url);
        startWithoutWaiting(_fetchAsync(url), u"webPicture"_s, _logger);
    }
    return logo();
}

QCoro::Task<> Pictures::_fetchAsync(QString url) {
    const QPointer<Pictures> self(this);
    if (!_client) _client = std::make_unique<HttpClient>();
    auto downloading = downloadPictureAsync(url, *_client, retryWait);
    const std::optional<PictureTag> picture = co_await std::move(downloading);
    if (!self) co_return;
    // The download logged why: the logo stays.
    if (!picture) {
        _fetching.remove(url);
        co_return;
    }
    auto caching = cachePictureAsync(url, *picture, *_webFileCache);
    const std::optional<CachedWebFile> cached = co_await std::move(caching);
    if (!self) co_return;
    // Only now: a request while the picture was being cached would download it again.
    _fetching.remove(url);
    if (!cached) {
        _logger.warn(u"The picture could not be cached: "_s + url);
        co_return;
    }
    ++_webPicturesVersion;
    Q_EMIT webPicturesChanged();
}

QString Pictures::urlOfFile(const QString& path) {
    const QString local = path.startsWith(u"file:"_s) ? QUrl(path).toLocalFile() : path;
    return urlOfId(_store->keyOfFile(local));
}

QString Pictures::withRadius(const QString& url, double radius) {
    if (radius <= 0 || !url.startsWith(u"image://"_s)) return url;
    return url + u"/r"_s + QString::number(radius);
}
