/*
 * Checks and converts the JSON values a plugin script passes. fieldOf picks a field out of an
 * argument object, and a reader such as integerOf takes its value with a name for the error text;
 * a value of the wrong type or size throws AppException. A null, which also stands for an absent
 * field, is accepted by the two opt readers.
 */
#include "logic/plugins/pluginArgs.h"

#include "logic/Exception.h"
#include "logic/plugins/JsText.h"

#include <cmath>

namespace pluginArgs {

const Json& fieldOf(const Json& object, const char* key) {
    // The result refers into `object` or to this one null, so `object` must outlive it.
    static const Json null;
    if (!object.is_object()) throw AppException(QStringLiteral("The argument must be an object"));
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

qint64 integerOf(const Json& value, const QString& what, qint64 min, qint64 max) {
    qint64 n = 0;
    if (value.is_number_integer()) n = value.get<qint64>();
    else if (value.is_number_float()) {
        const double d = value.get<double>();
        // Written as a negation so that NaN, equal to nothing, fails too. The range is tested
        // before the cast, which is undefined for a double that qint64 cannot hold. 2.0 gives 2,
        // 2.5 is refused.
        if (!(d == std::floor(d)) || d < double(min) || d > double(max))
            throw AppException(QStringLiteral("%1 must be a whole number in range").arg(what));
        n = qint64(d);
    } else throw AppException(QStringLiteral("%1 must be a number").arg(what));
    if (n < min || n > max) throw AppException(QStringLiteral("%1 is out of range: %2").arg(what).arg(n));
    return n;
}

int indexOf(const Json& value, const QString& what, qsizetype min, qsizetype max) {
    // The bounds must lie within int, or the cast would cut the number.
    return int(integerOf(value, what, min, max));
}

bool boolOf(const Json& value, const QString& what) {
    if (!value.is_boolean()) throw AppException(QStringLiteral("%1 must be a boolean").arg(what));
    return value.get<bool>();
}

QStringList textsOf(const Json& value, const QString& what) {
    if (!value.is_array()) throw AppException(QStringLiteral("%1 must be a list of texts").arg(what));
    QStringList texts;
    for (const auto& entry : value) texts.append(textOf(entry, what));
    return texts;
}

std::optional<QString> optTextOf(const Json& value, const QString& what) {
    if (value.is_null()) return std::nullopt;
    return textOf(value, what);
}

std::optional<QString> optShownTextOf(const Json& value, const QString& what) {
    if (value.is_null()) return std::nullopt;
    return shownTextOf(value, what);
}

QByteArray bytesOf(const Json& value) {
    if (!value.is_array()) throw AppException(QStringLiteral("bytes must be a list of byte values"));
    QByteArray bytes;
    bytes.reserve(qsizetype(value.size()));
    for (const auto& b : value) bytes.append(char(integerOf(b, QStringLiteral("A byte"), 0, 255)));
    return bytes;
}

Json orNull(const std::optional<QString>& text) { return text ? jsonText(*text) : Json(nullptr); }

NavType navTypeOf(const QString& name) {
    if (name == QLatin1String("tabs")) return NavType::tabs;
    if (name == QLatin1String("searchTabs")) return NavType::searchTabs;
    return NavType::none;
}

} // namespace pluginArgs
