#include "logic/Json.h"
#include "logic/materialColor.h"
#include "testutil.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>
#include <QtTest>

namespace {
// The expected colours, written by fixtures/colors/make_colors.mjs from the reference library.
const Json& expected() {
    static const Json json = parseJson(readAll(fixturePath(QStringLiteral("colors/expected.json"))));
    return json;
}

material::Argb argbOf(const Json& hex) { return material::Argb(std::stoul(hex.get<std::string>(), nullptr, 16)); }

quint32 crc32(const QByteArray& bytes) {
    quint32 c = 0xFFFFFFFF;
    for (const char byte : bytes) {
        c ^= quint8(byte);
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFF;
}

// A valid PNG whose header announces `width` x `height` (its data is that of a 1x1 picture).
QByteArray pngAnnouncing(quint32 width, quint32 height) {
    QImage one(1, 1, QImage::Format_RGB32);
    one.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    one.save(&buffer, "PNG");
    // Signature (8), IHDR length (4), "IHDR" (4), then width and height; the chunk's CRC follows its 13 bytes.
    qToBigEndian(width, png.data() + 16);
    qToBigEndian(height, png.data() + 20);
    qToBigEndian(crc32(png.mid(12, 17)), png.data() + 29);
    return png;
}
} // namespace

class TestMaterialColor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void matchesTheReferenceLibrary_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("dominant red") << "red.png";
        QTest::newRow("grey (fallback seed)") << "grey.png";
        QTest::newRow("photo, transparent corner") << "photo.png";
    }
    void matchesTheReferenceLibrary() {
        QFETCH(QString, name);
        const Json& want = expected().at(name.toStdString());
        const QByteArray bytes = readAll(fixturePath(QStringLiteral("colors/") + name));
        QVERIFY(!bytes.isEmpty());

        const std::optional<std::vector<material::Argb>> pixels = material::decodeCoverPixels(bytes);
        QVERIFY(pixels);
        QCOMPARE(QString::number(material::sourceColorFromPixels(*pixels), 16),
                 QString::number(argbOf(want.at("seed")), 16));
        const std::optional<material::SchemeColors> scheme = material::schemeColorsFromCover(bytes);
        QVERIFY(scheme);
        QCOMPARE(QString::number(scheme->secondary, 16), QString::number(argbOf(want.at("secondary")), 16));
        QCOMPARE(QString::number(scheme->onSecondary, 16), QString::number(argbOf(want.at("onSecondary")), 16));
    }

    void translucentPixelsAreLeftOut() {
        // The photo's 8x8 corner is transparent or half transparent.
        const auto pixels = material::decodeCoverPixels(readAll(fixturePath(QStringLiteral("colors/photo.png"))));
        QVERIFY(pixels);
        QCOMPARE(pixels->size(), size_t(96 * 72 - 8 * 8));
    }

    void largePicturesAreSampledSmall() {
        QImage big(1000, 500, QImage::Format_RGB32);
        big.fill(QColor(200, 30, 40));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(big.save(&buffer, "JPEG"));
        const auto pixels = material::decodeCoverPixels(jpeg);
        QVERIFY(pixels);
        QCOMPARE(pixels->size(), size_t(material::coverSampleSide * material::coverSampleSide / 2));
    }

    void noUsablePicture_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not a picture") << QByteArray("ID3\x03\x00 definitely not an image");
        QTest::newRow("truncated png") << pngAnnouncing(1, 1).left(40);
        QTest::newRow("announces 50000x50000") << pngAnnouncing(50000, 50000);
        QTest::newRow("over the byte limit") << QByteArray(21 * 1024 * 1024, 'x');
    }
    void noUsablePicture() {
        QFETCH(QByteArray, bytes);
        QVERIFY(!material::decodeCoverPixels(bytes));
        QVERIFY(!material::schemeColorsFromCover(bytes));
    }

    void sameCoverSameColors() {
        const QByteArray bytes = readAll(fixturePath(QStringLiteral("colors/photo.png")));
        QCOMPARE(material::schemeColorsFromCover(bytes), material::schemeColorsFromCover(bytes));
    }

    void hctRoundTrip_data() {
        QTest::addColumn<quint32>("argb");
        QTest::newRow("red") << 0xFFFF0000u;
        QTest::newRow("google blue") << 0xFF4285F4u;
        QTest::newRow("dark teal") << 0xFF00505Au;
        QTest::newRow("grey") << 0xFF777777u;
    }
    void hctRoundTrip() {
        QFETCH(quint32, argb);
        const material::Hct hct = material::hctFromArgb(argb);
        QCOMPARE(QString::number(material::argbFromHct(hct.hue, hct.chroma, hct.tone), 16), QString::number(argb, 16));
    }
};

QTEST_GUILESS_MAIN(TestMaterialColor)
#include "tst_material_color.moc"
