#pragma once

#include "logic/IsolateMessager.h"
#include "logic/MusicItem.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

// The lyrics of one track as a lyrics plugin gives them.
struct LyricsObj {
    QString text;   // LRC with time tags when isSynced
    bool isSynced = false;
    std::optional<QString> descr;

    bool operator==(const LyricsObj& other) const = default;
};

size_t qHash(const LyricsObj& lyrics, size_t seed = 0) noexcept;

// A plugin of type "js:lyrics": its script defines `plugin.initAsync()` and
// `plugin.getLyricsAsync(track)`. It is not a music source and has no pages.
class LyricsPlugin {
public:
    LyricsPlugin(QString jsName, std::shared_ptr<DartJsProxy> proxy);

    // Runs the script's initAsync once the script is loaded; a failure fails the plugin's load.
    QCoro::Task<> afterPluginLoaded();
    // None when the script answers null. Fails when the script throws or answers another shape.
    QCoro::Task<std::optional<LyricsObj>> getLyricsAsync(MusicItemPtr musicItem);

    const QString& jsName() const { return _jsName; }
    const std::shared_ptr<DartJsProxy>& proxy() const { return _proxy; }

private:
    QString _jsName;
    std::shared_ptr<DartJsProxy> _proxy;
};

// The script's answer as lyrics: null gives none; anything but {"text": text, "isSynced": bool,
// "descr": text or null} throws AppException.
std::optional<LyricsObj> lyricsFromJson(const Json& answer);
