#pragma once

#include <QString>

// Pure text helpers shared by the whole system.
// "m:ss" from microseconds; minutes are not capped at an hour ("75:03").
QString formatDuration(qint64 microseconds);
// The text alone when the time is "0:00", else "<time> · <text>".
QString formatBottomLine(const QString& time, const QString& text);
QString removeTrailingSlash(const QString& path);
bool isValidAbsolutePath(const QString& path);
