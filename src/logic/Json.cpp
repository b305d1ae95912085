#include "logic/Json.h"

#include <optional>
#include <string>

namespace {
// The offset of the bracket that opens level maxDepth + 1, if any. Brackets inside strings do not
// count. On valid text this is the real nesting; on bad text the parser stops at the first fault,
// before it could nest deeper than the scan found.
std::optional<qsizetype> tooDeepAt(QByteArrayView text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::nullopt;
}

Json::parse_error tooDeepError(qsizetype at, int maxDepth) {
    // Byte positions count from 1, as the parser's own errors do.
    return Json::parse_error::create(101, std::size_t(at) + 1,
                                     "nesting deeper than " + std::to_string(maxDepth) + " levels", nullptr);
}
} // namespace

Json parseJson(QByteArrayView text, int maxDepth) {
    if (const auto at = tooDeepAt(text, maxDepth)) throw tooDeepError(*at, maxDepth);
    return Json::parse(text.begin(), text.end());
}

bool saxParseJson(QByteArrayView text, nlohmann::json_sax<Json>& sax, int maxDepth) {
    if (const auto at = tooDeepAt(text, maxDepth)) {
        sax.parse_error(std::size_t(*at) + 1, std::string(1, text[*at]), tooDeepError(*at, maxDepth));
        return false;
    }
    return Json::sax_parse(text.begin(), text.end(), &sax);
}

namespace {
const char* const cutMark = "\xE2\x80\xA6";  // "…"

std::string dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void dumpBounded(const Json& value, std::string& out, size_t maxBytes) {
    const auto room = [&] { return out.size() < maxBytes ? maxBytes - out.size() : 0; };
    switch (value.type()) {
    case Json::value_t::object:
    case Json::value_t::array: {
        const bool isObject = value.is_object();
        out += isObject ? '{' : '[';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ',';
            first = false;
            if (room() == 0) {
                out += cutMark;
                break;
            }
            if (isObject) {
                dumpBounded(Json(it.key()), out, maxBytes);
                out += ':';
            }
            dumpBounded(*it, out, maxBytes);
        }
        out += isObject ? '}' : ']';
        return;
    }
    case Json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        if (text.size() <= room()) {
            out += dumped(value);
            return;
        }
        // A character cut in two is replaced, like any invalid byte.
        std::string kept = dumped(Json(text.substr(0, room())));
        kept.insert(kept.size() - 1, cutMark);
        out += kept;
        return;
    }
    case Json::value_t::binary:
        if (value.get_binary().size() > room()) {
            out += "<" + std::to_string(value.get_binary().size()) + " bytes>";
            return;
        }
        out += dumped(value);
        return;
    default:
        out += dumped(value);
    }
}
} // namespace

QString jsonForLog(const Json& value, size_t maxBytes) {
    std::string out;
    dumpBounded(value, out, maxBytes);
    return QString::fromStdString(out);
}
