/*
 * Turns a fixed list of resource paths into the (path, text) pairs that a plugin engine loads.
 * loadJsLibs() walks the list in order and takes each text from readAsset(), whose map and mutex
 * are shared by all callers. An asset that can't be opened ends the load with AppException.
 */
#include "logic/plugins/JsLibs.h"

#include "logic/Exception.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

const QStringList& jsLibAssetPaths() {
    static const QStringList paths{
        QStringLiteral("assets/corvane_js_libs/Velmora.js"),
        QStringLiteral("assets/corvane_js_libs/Streams.js"),
        QStringLiteral("assets/corvane_js_libs/AbortController.js"),
        QStringLiteral("assets/corvane_js_libs/TextEncoderDecoder.js"),
        QStringLiteral("assets/corvane_js_libs/URL.js"),
        QStringLiteral("assets/corvane_js_libs/Request.js"),
        QStringLiteral("assets/corvane_js_libs/Headers.js"),
        QStringLiteral("assets/corvane_js_libs/FormData.js"),
    };
    return paths;
}

namespace {
QString readAsset(const QString& path) {
    // Every plugin load asks again: the texts are read from the resources once.
    static QMutex mutex;
    static QHash<QString, QString> kept;
    // Held during the file read too, so threads asking for the same path at once read it only
    // once.
    QMutexLocker lock(&mutex);
    if (const auto found = kept.constFind(path); found != kept.constEnd()) return *found;
    QFile file(QStringLiteral(":/") + path);
    // Throws before the insert, so a failed path is not kept and the next call tries it again.
    if (!file.open(QIODevice::ReadOnly)) throw AppException(QStringLiteral("Unable to load asset: ") + path);
    const QString text = QString::fromUtf8(file.readAll());
    kept.insert(path, text);
    return text;
}
} // namespace

KyJsRuntime::JsLibs loadJsLibs() {
    KyJsRuntime::JsLibs libs;
    libs.reserve(size_t(jsLibAssetPaths().size()));
    for (const QString& path : jsLibAssetPaths()) libs.emplace_back(path, readAsset(path));
    return libs;
}
