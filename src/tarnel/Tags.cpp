/*
 * Builds and reads the bytes that an ilst item's data atom holds. Text and covers share one layout
 * through itemData, while a track number has its own fixed 40-byte form. Reading a cover back goes
 * by the type code alone and doesn't inspect the picture bytes.
 */
#include "tarnel/Tags.h"

#include "tarnel/M4aException.h"

namespace tarnel {

namespace {
AtomData itemData(quint32 type, QByteArrayView value) {
    AtomData data = AtomData::zeros(8 + value.size());
    data.setUint32(0, type);
    data.setBytes(8, value);
    return data;
}
} // namespace

AtomData textItemData(const QString& value) {
    return itemData(typeUtf8, value.toUtf8());
}

AtomData trackItemData(const QString& track) {
    const QString text = track.trimmed();
    bool ok = !text.isEmpty() && text.front() != QLatin1Char('-');
    const qulonglong n = ok ? text.toULongLong(&ok, 10) : 0;
    // " 7 " gives 7 and 4294967295 still fits; "3/12", "-1", blank text and 4294967296 all throw,
    // quoting the text untrimmed.
    if (!ok || n > 0xFFFFFFFFull) throw M4aException(QStringLiteral("Invalid track number \"%1\"").arg(track));
    AtomData data = AtomData::zeros(40);
    data.setUint32(8, quint32(n));
    return data;
}

AtomData coverItemData(const PictureTag& picture) {
    return itemData(quint32(picture.mimeToInt()), picture.bytes);
}

std::optional<PictureTag> pictureFromItemData(const AtomData& data) {
    switch (data.getUint32(0)) {
    case typeJpeg: return PictureTag{QStringLiteral("image/jpeg"), data.getBytesOfContent()};
    case typePng: return PictureTag{QStringLiteral("image/png"), data.getBytesOfContent()};
    default: return std::nullopt;
    }
}

} // namespace tarnel
