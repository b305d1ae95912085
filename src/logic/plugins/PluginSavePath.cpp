/*
 * Builds the path a saved track gets, refusing bad parts first and then checking the finished
 * path, and picks the title its file is named by.
 */
#include "logic/plugins/PluginSavePath.h"

#include "logic/MusicItem.h"
#include "logic/lang/Lang.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

std::optional<QString> pluginTrackSavePath(const QString& musicDir, const QString& fileName, const QString& extension) {
    static const QRegularExpression extensionRule(QStringLiteral("^\\.[A-Za-z0-9]{1,5}$"));
    if (!extensionRule.match(extension).hasMatch()) return std::nullopt;
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..")) return std::nullopt;
    for (const QChar c : fileName)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f) return std::nullopt;
    if (musicDir.isEmpty()) return std::nullopt;
    // cleanPath folds ".." and drops a trailing slash, so "/m/a/../b/" becomes "/m/b". The check
    // below needs that form, because it compares the folder with the parent of the finished path
    // as text.
    const QString dir = QDir::cleanPath(QFileInfo(musicDir).absoluteFilePath());
    const QString path = QDir::cleanPath(dir + QLatin1Char('/') + fileName + extension);
    if (QFileInfo(path).absolutePath() != dir) return std::nullopt;
    return path;
}

QString savedFileTitle(const MusicItem& track) {
    const QString title = track.title();
    return title.isEmpty() ? lang().Unknown_Title : title;
}
