// The picture provider: decoding at the requested size off the UI thread, the logo for what
// cannot be decoded, one key and one decode per distinct picture, rounded corners; and the
// picture parts in the window.
#include "logic/MusicItem.h"
#include "logic/lang/Lang.h"
#include "logic/playback/Playback.h"
#include "logic/slowdown.h"
#include "states/PlaybackState.h"
#include "view/WindowHost.h"
#include "states/AppearanceState.h"
#include "view/PictureProvider.h"
#include "logic/webFileCache.h"
#include "net_helpers.h"
#include "testutil.h"
#include "view/window_helpers.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
constexpr int waitMs = 5000 * sanitizerSlowdown;

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage noisy(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    quint32 seed = 7;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            image.setPixel(x, y, seed >> 8);
        }
    return image;
}

QImage filled(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

quint32 crc32(const QByteArray& data) {
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG that announces a width x height picture and holds no pixels.
QByteArray hugePngHeader(quint32 width, quint32 height) {
    QByteArray ihdr("IHDR");
    char fields[13] = {};
    qToBigEndian(width, fields);
    qToBigEndian(height, fields + 4);
    fields[8] = 8; // bit depth
    fields[9] = 6; // RGBA
    ihdr.append(fields, 13);
    char length[4], crc[4];
    qToBigEndian(quint32(13), length);
    qToBigEndian(crc32(ihdr), crc);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(length, 4) + ihdr + QByteArray(crc, 4);
}

QByteArray pngChunk(const QByteArray& kind, const QByteArray& body) {
    char length[4], crc[4];
    qToBigEndian(quint32(body.size()), length);
    qToBigEndian(crc32(kind + body), crc);
    return QByteArray(length, 4) + kind + body + QByteArray(crc, 4);
}

// A PNG of `width` x `height` whose left half holds the sample `left` and whose right half holds
// `right` (one value a channel: a palette index, a grey level, grey and alpha, RGB, RGBA), each
// channel `depth` bits, packed as the format packs them.
QByteArray halvesPng(int width, int height, int depth, int colourType, const QList<quint16>& left, const QList<quint16>& right,
                     const QByteArray& palette = {}, const QByteArray& transparency = {}) {
    QByteArray row(1, '\0'); // filter: none
    quint32 bits = 0;
    int pending = 0;
    for (int x = 0; x < width; ++x) {
        for (const quint16 sample : x < width / 2 ? left : right) {
            if (depth == 16) {
                row.append(char(sample >> 8)).append(char(sample));
                continue;
            }
            bits = (bits << depth) | sample;
            pending += depth;
            if (pending == 8) row.append(char(bits)), bits = 0, pending = 0;
        }
    }
    if (pending > 0) row.append(char(bits << (8 - pending)));
    char header[13] = {};
    qToBigEndian(quint32(width), header);
    qToBigEndian(quint32(height), header + 4);
    header[8] = char(depth);
    header[9] = char(colourType);
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", QByteArray(header, 13));
    if (!palette.isEmpty()) png += pngChunk("PLTE", palette);
    if (!transparency.isEmpty()) png += pngChunk("tRNS", transparency);
    return png + pngChunk("IDAT", qCompress(row.repeated(height)).mid(4)) + pngChunk("IEND", {});
}

// A JPEG of `image` in the format the encoder keeps it in (grey stays grey).
QByteArray jpeg(const QImage& image) { return encoded(image, "JPEG"); }

QImage halves(QImage::Format format, QColor left, QColor right) {
    QImage image(200, 100, format);
    for (int x = 0; x < 200; ++x)
        for (int y = 0; y < 100; ++y) image.setPixelColor(x, y, x < 100 ? left : right);
    return image;
}

// A cover still in its file: records the thread that reads it.
class RecordingLazy : public LazyPicture {
public:
    explicit RecordingLazy(QByteArray bytes) : _bytes(std::move(bytes)) {}
    std::optional<PictureTag> get() const override {
        readOn = QThread::currentThread();
        return PictureTag{u"image/png"_s, _bytes};
    }
    mutable std::atomic<QThread*> readOn = nullptr;

private:
    QByteArray _bytes;
};

QString idOf(const QString& url) { return url.mid(QStringLiteral("image://picture/").size()); }
} // namespace

class TestPictures : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }

    // What each kind of bytes becomes at a 50 x 50 request: the picture fitted, or the logo.
    void decodesOrShowsTheLogo_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("expected"); // none: the logo
        QTest::newRow("png 3000 px") << encoded(filled({3000, 3000}, Qt::red), "PNG") << QSize(50, 50);
        QTest::newRow("jpeg 200 x 100") << encoded(filled({200, 100}, Qt::blue), "JPEG") << QSize(50, 25);
        QTest::newRow("small png not enlarged") << encoded(filled({20, 10}, Qt::green), "PNG") << QSize(20, 10);
        QTest::newRow("garbage") << QByteArray("not a picture at all, just words") << QSize();
        const QByteArray png = encoded(noisy({300, 300}), "PNG");
        QTest::newRow("truncated png") << png.left(png.size() / 3) << QSize();
        QTest::newRow("20000 x 20000 header") << hugePngHeader(20000, 20000) << QSize();
        QTest::newRow("empty") << QByteArray() << QSize();
    }
    void decodesOrShowsTheLogo() {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, expected);
        PictureStore store;
        Pictures pictures(std::shared_ptr<PictureStore>(&store, [](PictureStore*) {}), nullptr);
        const QString id = idOf(pictures.urlOf(PictureTag{u"image/png"_s, bytes}));
        const QImage image = PictureProvider::render(store, id, {50, 50});
        const QImage logo = PictureProvider::render(store, u"logo"_s, {50, 50});
        QVERIFY(!logo.isNull());
        QCOMPARE(logo.size(), QSize(50, 50));
        if (expected.isValid()) {
            QCOMPARE(image.size(), expected);
            QVERIFY(image != logo);
        } else {
            QCOMPARE(image, logo);
        }
    }

    // The engine's request is answered from a pool thread, at the requested size.
    void decodesOffTheUiThreadAtTheRequestedSize() {
        auto store = std::make_shared<PictureStore>();
        auto lazy = std::make_shared<RecordingLazy>(encoded(filled({3000, 3000}, Qt::darkCyan), "PNG"));
        const QString id = store->keyOf(LazyPicturePtr(lazy));
        PictureProvider provider(store);
        std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, {50, 50}));
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        QVERIFY(finished.wait(waitMs));
        QVERIFY(lazy->readOn.load());
        QVERIFY(lazy->readOn.load() != QThread::currentThread());
        std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
        QCOMPARE(texture->image().size(), QSize(50, 50));
    }

    // A response the engine dropped before its picture was ready gets nothing, and nothing crashes.
    void droppedRequestIsHarmless() {
        auto store = std::make_shared<PictureStore>();
        const QString id = store->keyOf(PictureTag{u"image/png"_s, encoded(noisy({800, 800}), "PNG")});
        {
            PictureProvider provider(store);
            delete provider.requestImageResponse(id, {64, 64});
        } // the provider waits for its pool
        QCoreApplication::processEvents();
        QCOMPARE(store->decodedCount(), 1);
    }

    // Equal bytes are one picture, whoever holds them; other bytes, another; a cover still in its
    // file is named by the object its tracks share.
    void oneKeyPerDistinctPicture() {
        PictureStore store;
        const QByteArray cover = encoded(filled({40, 40}, Qt::red), "PNG");
        QByteArray copy(cover.constData(), cover.size()); // other memory, same content
        QVERIFY(copy.constData() != cover.constData());
        const QString key = store.keyOf(PictureTag{u"image/png"_s, cover});
        QCOMPARE(store.keyOf(PictureTag{u"image/png"_s, copy}), key);
        QCOMPARE(store.keyOf(PictureTag{u"image/png"_s, cover}), key);
        QVERIFY(store.keyOf(PictureTag{u"image/png"_s, encoded(filled({40, 40}, Qt::blue), "PNG")}) != key);

        const LazyPicturePtr shared = std::make_shared<RecordingLazy>(cover);
        QCOMPARE(store.keyOf(shared), store.keyOf(shared));
        QVERIFY(store.keyOf(LazyPicturePtr(std::make_shared<RecordingLazy>(cover))) != store.keyOf(shared));

        // An album's shared cover is decoded once for the same size and radius.
        PictureProvider::render(store, key, {32, 32});
        PictureProvider::render(store, key, {32, 32});
        QCOMPARE(store.decodedCount(), 1);
        PictureProvider::render(store, key + u"/r4"_s, {32, 32});
        QCOMPARE(store.decodedCount(), 2);
    }

    // A track names the cover it holds, else the one still in its file, without reading it.
    void trackNamesItsCover() {
        auto store = std::make_shared<PictureStore>();
        Pictures pictures(store, nullptr);
        const QByteArray cover = encoded(filled({40, 40}, Qt::red), "PNG");
        MusicItemPtr withTag = fileTrack(u"/m/a.mp3"_s, Tags{.picture = PictureTag{u"image/png"_s, cover}});
        MusicItemPtr inFile = fileTrack(u"/m/b.mp3"_s);
        auto lazy = std::make_shared<RecordingLazy>(cover);
        inFile->lazyPicture = lazy;
        MusicItemPtr none = fileTrack(u"/m/c.mp3"_s);
        QCOMPARE(pictures.urlOf(withTag.get()), pictures.urlOf(withTag->tags.picture));
        QVERIFY(pictures.urlOf(inFile.get()) != pictures.logo());
        QVERIFY(!lazy->readOn.load());
        QCOMPARE(pictures.urlOf(none.get()), pictures.logo());
        QCOMPARE(pictures.urlOf(nullptr), pictures.logo());
    }

    // The radius rounds the corners at the displayed size: the corner is transparent, the middle not.
    void roundsTheCorners() {
        PictureStore store;
        const QString key = store.keyOf(PictureTag{u"image/png"_s, encoded(filled({100, 100}, Qt::red), "PNG")});
        const QImage square = PictureProvider::render(store, key, {50, 50});
        const QImage round = PictureProvider::render(store, Pictures::withRadius(u"image://picture/"_s + key, 10).mid(16), {50, 50});
        QCOMPARE(qAlpha(square.pixel(0, 0)), 255);
        QCOMPARE(qAlpha(round.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(round.pixel(25, 25)), 255);
        QCOMPARE(qAlpha(round.pixel(25, 0)), 255);
    }

    // Every pixel format of a PNG or JPEG is drawn as it is, shrunk, rounded or at its own size:
    // each half of the picture keeps its colour and its transparency.
    void drawsEveryPixelFormat_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QColor>("left");
        QTest::addColumn<QColor>("right");
        QTest::addColumn<int>("tolerance");
        const QByteArray redBlue("\xff\x00\x00\x00\x00\xff", 6);
        QByteArray sixteen;
        for (int i = 0; i < 16; ++i) sixteen += QByteArray(3, char(i * 17));
        QByteArray many;
        for (int i = 0; i < 256; ++i) many += QByteArray(3, char(255 - i));
        const QColor clear(0, 0, 0, 0);
        QTest::newRow("1-bit palette, as optipng writes two colours")
            << readAll(fixturePath(u"pictures/two_colours_optipng.png"_s)) << QColor(Qt::red) << QColor(Qt::blue) << 2;
        QTest::newRow("1-bit palette") << halvesPng(200, 100, 1, 3, {1}, {0}, redBlue) << QColor(Qt::blue) << QColor(Qt::red) << 2;
        QTest::newRow("1-bit palette, odd width") << halvesPng(201, 101, 1, 3, {0}, {1}, redBlue) << QColor(Qt::red) << QColor(Qt::blue) << 2;
        QTest::newRow("1-bit palette, first colour transparent")
            << halvesPng(200, 100, 1, 3, {0}, {1}, redBlue, QByteArray(1, '\0')) << clear << QColor(Qt::blue) << 2;
        QTest::newRow("2-bit palette") << halvesPng(200, 100, 2, 3, {1}, {2}, redBlue + QByteArray("\x00\xff\x00\xff\xff\xff", 6))
                                       << QColor(Qt::blue) << QColor(Qt::green) << 2;
        QTest::newRow("4-bit palette") << halvesPng(200, 100, 4, 3, {3}, {12}, sixteen) << QColor(51, 51, 51) << QColor(204, 204, 204) << 2;
        QTest::newRow("8-bit palette, grey and clear, like the logo")
            << halvesPng(200, 100, 8, 3, {200}, {0}, many, QByteArray(1, '\0')) << QColor(55, 55, 55) << clear << 2;
        QTest::newRow("8-bit palette, half transparent")
            << halvesPng(200, 100, 8, 3, {0}, {255}, many, QByteArray(1, '\x80')) << QColor(255, 255, 255, 128) << QColor(0, 0, 0) << 2;
        QTest::newRow("1-bit grey") << halvesPng(200, 100, 1, 0, {0}, {1}) << QColor(Qt::black) << QColor(Qt::white) << 2;
        QTest::newRow("2-bit grey") << halvesPng(200, 100, 2, 0, {1}, {2}) << QColor(85, 85, 85) << QColor(170, 170, 170) << 2;
        QTest::newRow("4-bit grey") << halvesPng(200, 100, 4, 0, {3}, {12}) << QColor(51, 51, 51) << QColor(204, 204, 204) << 2;
        QTest::newRow("8-bit grey") << halvesPng(200, 100, 8, 0, {0x40}, {0xC0}) << QColor(64, 64, 64) << QColor(192, 192, 192) << 2;
        QTest::newRow("16-bit grey") << halvesPng(200, 100, 16, 0, {0x4040}, {0xC0C0}) << QColor(64, 64, 64) << QColor(192, 192, 192) << 2;
        QTest::newRow("8-bit grey and alpha") << halvesPng(200, 100, 8, 4, {0x40, 255}, {0xC0, 0x80})
                                              << QColor(64, 64, 64) << QColor(192, 192, 192, 128) << 2;
        QTest::newRow("16-bit grey and alpha") << halvesPng(200, 100, 16, 4, {0x4040, 0xFFFF}, {0xC0C0, 0})
                                               << QColor(64, 64, 64) << clear << 2;
        QTest::newRow("16-bit RGB") << halvesPng(200, 100, 16, 2, {0xFFFF, 0, 0}, {0, 0x8080, 0xFFFF})
                                    << QColor(Qt::red) << QColor(0, 128, 255) << 2;
        QTest::newRow("16-bit RGBA") << halvesPng(200, 100, 16, 6, {0xFFFF, 0, 0, 0xFFFF}, {0, 0, 0xFFFF, 0x8080})
                                     << QColor(Qt::red) << QColor(0, 0, 255, 128) << 2;
        QTest::newRow("grey JPEG") << jpeg(halves(QImage::Format_Grayscale8, QColor(64, 64, 64), QColor(192, 192, 192)))
                                   << QColor(64, 64, 64) << QColor(192, 192, 192) << 12;
        QTest::newRow("CMYK JPEG, as ImageMagick writes it")
            << readAll(fixturePath(u"pictures/cmyk.jpg"_s)) << QColor(Qt::red) << QColor(Qt::blue) << 12;
    }
    void drawsEveryPixelFormat() {
        QFETCH(QByteArray, bytes);
        QFETCH(QColor, left);
        QFETCH(QColor, right);
        QFETCH(int, tolerance);
        QVERIFY(!bytes.isEmpty());
        PictureStore store;
        Pictures pictures(std::shared_ptr<PictureStore>(&store, [](PictureStore*) {}), nullptr);
        const QString id = idOf(pictures.urlOf(PictureTag{u"image/png"_s, bytes}));
        const QImage logo = PictureProvider::render(store, u"logo"_s, {40, 40});
        // Shrunk as the queue row and the bottom bar ask, at its own size, and rounded.
        const std::pair<QSize, double> renders[] = {{{40, 40}, 0}, {{56, 56}, 6}, {{500, 500}, 0}, {{500, 500}, 12}};
        for (const auto& [size, radius] : renders) {
            const QImage image = PictureProvider::render(store, Pictures::withRadius(u"image://picture/"_s + id, radius).mid(16), size);
            QVERIFY(image != logo);
            const QString at = QStringLiteral(" at %1 x %2, radius %3").arg(size.width()).arg(size.height()).arg(radius);
            // Away from the corners and the middle line, every few pixels of each half.
            for (int y = image.height() / 4; y <= image.height() * 3 / 4; y += 3) {
                for (int x = image.width() / 8; x < image.width() * 7 / 8; x += 3) {
                    if (std::abs(2 * x - image.width()) < image.width() / 8) continue;
                    const QColor expected = x < image.width() / 2 ? left : right;
                    const QColor got = image.pixelColor(x, y);
                    const bool isClear = expected.alpha() == 0;
                    const bool matches =
                        std::abs(got.alpha() - expected.alpha()) <= tolerance &&
                        (isClear || (std::abs(got.red() - expected.red()) <= tolerance && std::abs(got.green() - expected.green()) <= tolerance &&
                                     std::abs(got.blue() - expected.blue()) <= tolerance));
                    QVERIFY2(matches, qPrintable(QStringLiteral("(%1, %2) is %3, not %4").arg(x).arg(y)
                                                     .arg(got.name(QColor::HexArgb), expected.name(QColor::HexArgb)) + at));
                }
            }
        }
    }

    // A file path never goes into the URL; an unreadable file is the logo.
    void fileIsNamedByKey() {
        auto store = std::make_shared<PictureStore>();
        Pictures pictures(store, nullptr);
        QTemporaryDir dir;
        const QString path = dir.path() + u"/cover.png"_s;
        QVERIFY(filled({30, 30}, Qt::yellow).save(path));
        const QString url = pictures.urlOfFile(path);
        QVERIFY(!url.contains(u"cover"_s));
        QCOMPARE(PictureProvider::render(*store, idOf(url), {30, 30}).size(), QSize(30, 30));
        const QString missing = pictures.urlOfFile(dir.path() + u"/gone.png"_s);
        QCOMPARE(PictureProvider::render(*store, idOf(missing), {30, 30}),
                 PictureProvider::render(*store, u"logo"_s, {30, 30}));
    }

    // In the window a thumbnail without a picture shows the logo, and follows the radius setting.
    void thumbnailFollowsTheRadius() {
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
        WindowRig rig;
        QVERIFY(rig.start());
        QQuickItem* thumb = rig.create(R"(
import QtQuick
import Corvane
import "qrc:/Corvane/view/qml/components"
Thumbnail { objectName: "probe"; size: 40 }
)");
        QVERIFY(thumb);
        QQuickItem* image = thumb->findChild<QQuickItem*>(u"customPictureImage"_s);
        QVERIFY(image);
        QTRY_COMPARE_WITH_TIMEOUT(image->property("status").toInt(), 1 /* Image.Ready */, waitMs);
        QCOMPARE(image->property("source").toUrl().toString(), u"image://picture/logo/r4"_s);
        rig.app().appearanceState()->changeThumbnailRadius(12);
        QTRY_COMPARE_WITH_TIMEOUT(image->property("source").toUrl().toString(), u"image://picture/logo/r12"_s, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(image->property("status").toInt(), 1, waitMs);
    }

    // The bars' current track: wide, the elapsed time, the duration and the artist (the missing
    // artist's text here), and the cover opens the large cover; narrow, the track's own subtitle
    // and a cover that does nothing.
    void trackDescriptionFollowsTheLayout_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("wide");
        QTest::newRow("wide") << QSize(1600, 1000) << true;
        QTest::newRow("narrow") << QSize(700, 900) << false;
    }
    void trackDescriptionFollowsTheLayout() {
        QFETCH(QSize, size);
        QFETCH(bool, wide);
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
        WindowRig rig;
        QVERIFY(rig.start(size));
        const MusicItemPtr track = fileTrack(u"/nowhere/road.mp3"_s, Tags{.title = u"Road"_s}, std::chrono::seconds(221));
        Playback& playback = rig.app().playbackState()->playback();
        playback.load({track});
        playback.setCurrIdx(0);
        playback.setPosition(65'000);
        rig.app().playbackState()->update();
        QVERIFY(rig.scope = rig.create(R"(
import QtQuick
import "qrc:/Corvane/view/qml/components"
TrackDescription { objectName: "testDescription"; width: 400; size: 64 }
)"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.item(u"trackDescriptionTitle"_s)->property("text").toString(), u"Road"_s, waitMs);
        const QString expected = wide ? u"1:05 / 3:41 · "_s + lang().Unknown_artist : track->subtitle().value_or(QString());
        QVERIFY(!expected.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(rig.item(u"trackDescriptionSubtitle"_s)->property("text").toString(), expected, waitMs);
        // The time moves on in the wide subtitle.
        playback.setPosition(66'000);
        rig.app().playbackState()->update();
        if (wide)
            QTRY_COMPARE_WITH_TIMEOUT(rig.item(u"trackDescriptionSubtitle"_s)->property("text").toString(),
                                      u"1:06 / 3:41 · "_s + lang().Unknown_artist, waitMs);
        rig.grab();
        rig.click(rig.item(u"trackDescriptionCover"_s));
        if (wide) {
            QTRY_COMPARE_WITH_TIMEOUT(rig.host().routeNames(), QStringList{u"CoverDialog"_s}, waitMs);
        } else {
            rig.grab();
            QCOMPARE(rig.host().routeCount(), 0);
        }
    }

    // A web address not in the cache: the logo at once, then the picture once the download has
    // landed in the web cache; an address that fails, or that is not http(s), stays the logo.
    void webPictureIsDownloadedIntoTheCache_data() {
        QTest::addColumn<QString>("path"); // on the test server; a full URL when it has a scheme
        QTest::addColumn<bool>("arrives");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("png") << u"/picture/cover.png"_s << true << 1 << true;
        QTest::newRow("jpeg") << u"/picture/cover.jpg"_s << true << 1 << true;
        QTest::newRow("missing") << u"/status/404"_s << false << 3 << false;
        // Cached as it came; the provider draws the logo for it.
        QTest::newRow("not a picture") << u"/echo"_s << true << 1 << false;
        QTest::newRow("file address") << u"file:///etc/hostname"_s << false << 0 << false;
    }
    void webPictureIsDownloadedIntoTheCache() {
        QFETCH(QString, path);
        QFETCH(bool, arrives);
        QFETCH(int, requests);
        QFETCH(bool, decodes);
        TestHttpServer server;
        server.serveRoutes();
        QTemporaryDir dir;
        WebFileCache cache(dir.path());
        auto store = std::make_shared<PictureStore>();
        Pictures pictures(store, &cache);
        pictures.retryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
        const QString url = path.contains(u"://"_s) ? path : server.url(path);
        QSignalSpy arrived(&pictures, &Pictures::webPicturesChanged);
        QCOMPARE(pictures.urlOfWebPicture(url), pictures.logo());
        // Asked again while it downloads: still one download.
        QCOMPARE(pictures.urlOfWebPicture(url), pictures.logo());
        QTRY_VERIFY_WITH_TIMEOUT(!pictures.isFetching(url), waitMs);
        QCOMPARE(server.requests.size(), requests);
        QCOMPARE(arrived.size(), arrives ? 1 : 0);
        const QString named = pictures.urlOfWebPicture(url);
        if (!arrives) {
            QCOMPARE(named, pictures.logo());
            // That ask tries again; it ends before the test does.
            QTRY_VERIFY_WITH_TIMEOUT(!pictures.isFetching(url), waitMs);
            return;
        }
        QVERIFY(named != pictures.logo());
        QVERIFY(cache.getFileFromCache(url));
        // What the provider draws for it is the server's picture, else the logo.
        const QImage image = PictureProvider::render(*store, idOf(named), QSize(8, 8));
        const QImage logo = PictureProvider::render(*store, u"logo"_s, QSize(8, 8));
        QCOMPARE(image != logo, decodes);
        // Known now: asking again downloads nothing.
        QTest::qWait(0);
        QCOMPARE(server.requests.size(), requests);
    }

    // In the window a picture part given a web address shows the logo, then the picture.
    void webAddressInAPicturePart() {
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
        TestHttpServer server;
        server.serveRoutes();
        WindowRig rig;
        QVERIFY(rig.start());
        QQuickItem* picture = rig.create(QByteArray(R"(
import QtQuick
import "qrc:/Corvane/view/qml/components"
CustomPicture { size: 40 }
)"));
        QVERIFY(picture);
        const QString logo = rig.app().pictures()->logo();
        picture->setProperty("picture", server.url(u"/picture/remote.png"_s));
        QCOMPARE(picture->property("source").toString(), logo);
        QTRY_VERIFY_WITH_TIMEOUT(picture->property("source").toString() != logo, waitMs);
        QVERIFY(picture->property("source").toString().startsWith(u"image://picture/"_s));
        QCOMPARE(server.hits("/picture/remote.png"), 1);
    }

    // The play state marks only the current track's cover; a play download marks its own cover.
    void coverMarks_data() {
        QTest::addColumn<int>("playState");
        QTest::addColumn<bool>("isCurrent");
        QTest::addColumn<bool>("isPlayDownload");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("error");
        QTest::newRow("loading") << 4 << true << false << true << false;
        QTest::newRow("notReady") << 3 << true << false << false << true;
        QTest::newRow("play download while playing") << 0 << true << true << true << false;
        QTest::newRow("play download over notReady") << 3 << true << true << true << false;
        QTest::newRow("neighbour while loading") << 4 << false << false << false << false;
        QTest::newRow("neighbour while notReady") << 3 << false << false << false << false;
        QTest::newRow("neighbour with its download") << 3 << false << true << true << false;
        QTest::newRow("playing") << 0 << true << false << false << false;
    }
    void coverMarks() {
        QFETCH(int, playState);
        QFETCH(bool, isCurrent);
        QFETCH(bool, isPlayDownload);
        QFETCH(bool, loading);
        QFETCH(bool, error);
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
        WindowRig rig;
        QVERIFY(rig.start());
        QQuickItem* cover = rig.create(QByteArray(R"(
import QtQuick
import Corvane
import "qrc:/Corvane/view/qml/components"
CoverGuarded { size: 64; item: ({sourceId: "FsSource", id: "/m/a.mp3"}) }
)"));
        QVERIFY(cover);
        // Bound to the real states at first: nothing plays, nothing downloads.
        QVERIFY(!cover->property("isLoading").toBool());
        QVERIFY(!cover->property("isError").toBool());
        cover->setProperty("playState", playState);
        cover->setProperty("isCurrent", isCurrent);
        cover->setProperty("isPlayDownload", isPlayDownload);
        QCOMPARE(cover->findChild<QQuickItem*>(u"coverLoadingMark"_s)->isVisible(), loading);
        QCOMPARE(cover->findChild<QQuickItem*>(u"coverErrorMark"_s)->isVisible(), error);
    }
};

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
