#pragma once

#include <QByteArray>
#include <QString>

// Single-file helpers: failures are logged and answered with false, never thrown.
// Whole-file writes are atomic: a failed write leaves the old content in place.
bool writeToFile(const QString& path, const QString& text);
bool writeToFileAsBytes(const QString& path, const QByteArray& bytes);
bool appendToFile(const QString& path, const QString& text);
bool existsFile(const QString& path);
bool deleteFile(const QString& path);
// ".mp3" for "a/b.mp3"; empty without a dot or with only a leading one (".hidden").
QString getExtension(const QString& path);
