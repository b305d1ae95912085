#pragma once
// Reading a plugin script's arguments: a wrong type or a value out of range fails the call with a
// text instead of crashing.

#include "logic/Json.h"
#include "logic/Source.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <limits>
#include <optional>

namespace pluginArgs {
// The field `key` of an object (null when absent); not an object fails.
const Json& fieldOf(const Json& object, const char* key);
qint64 integerOf(const Json& value, const QString& what, qint64 min = std::numeric_limits<int>::min(),
                 qint64 max = std::numeric_limits<int>::max());
int indexOf(const Json& value, const QString& what, qsizetype min, qsizetype max);
bool boolOf(const Json& value, const QString& what);
QStringList textsOf(const Json& value, const QString& what);
std::optional<QString> optTextOf(const Json& value, const QString& what);
// A title, subtitle or message the interface shows, cut to what it shows.
std::optional<QString> optShownTextOf(const Json& value, const QString& what);
QByteArray bytesOf(const Json& value);
Json orNull(const std::optional<QString>& text);
NavType navTypeOf(const QString& name);
} // namespace pluginArgs
