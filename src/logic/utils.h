#pragma once

#include <QString>

// Pure text helpers shared by the whole system.
QString removeTrailingSlash(const QString& path);
bool isValidAbsolutePath(const QString& path);
