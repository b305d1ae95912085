#pragma once

#include "logic/Tags.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

// Operations that need the host platform.

struct LicenseEntry {
    QStringList packages;
    QString text;
};

// Loads the licence text from the asset bundle and registers it; fails when the asset is missing.
QCoro::Task<> addLicense();
// The licences registered so far (shown by the about page).
const QList<LicenseEntry>& registeredLicenses();

// Registers the font file at `path` (".ttf" or ".otf") under the family name `family`, which then
// selects it in QFont and QML. None on success, else the error text (also logged).
QCoro::Task<std::optional<QString>> loadFont(const QString& family, const QString& path);

// A picture body is refused beyond this size.
inline constexpr qint64 maxPictureBytes = 20 * 1024 * 1024;

// How a retry waits; tests replace it.
using RetryWait = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

// GETs an http or https picture with three attempts (waits of 400 ms and 600 ms between them):
// status 200 gives the body with the Content-Type's MIME type ("image/jpeg" without one). Every
// failure, a body above maxPictureBytes included, is logged and gives none. `client` must outlive
// the call.
QCoro::Task<std::optional<PictureTag>> downloadPictureAsync(const QString& url, QNetworkAccessManager& client,
                                                            RetryWait wait = {});

// Reading the user's audio files needs no permission on Linux: always granted.
QCoro::Task<bool> requestAudioPermission();
