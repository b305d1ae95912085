/*
 * Turns a partner's JSON fields and texts into bounded strings, with a missing or non-string field
 * giving nothing.
 */
#include "logic/ws/partnerText.h"

#include <algorithm>

QString partnerText(const QString& text) {
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), 255));
    for (const QChar c : text) {
        // Skipped before the length check, so control characters do not use up the 255 UTF-16
        // units.
        if (c.category() == QChar::Other_Control) continue;
        if (out.size() == 255) break;
        out += c;
    }
    // Never end on half of a surrogate pair.
    if (!out.isEmpty() && out.back().isHighSurrogate()) out.chop(1);
    return out;
}

std::optional<QString> textAt(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}
