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

namespace {
// Builds the document as the library's own reader does, and stops reading once asked.
class StoppableDomSax final : public nlohmann::json_sax<Json> {
public:
    StoppableDomSax(Json& result, bool (*stop)()) : _dom(result), _stop(stop) {}
    bool isStopped() const { return _isStopped; }

    bool null() override { return go() && _dom.null(); }
    bool boolean(bool value) override { return go() && _dom.boolean(value); }
    bool number_integer(number_integer_t value) override { return go() && _dom.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) override { return go() && _dom.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) override { return go() && _dom.number_float(value, text); }
    bool string(string_t& value) override { return go() && _dom.string(value); }
    bool binary(binary_t& value) override { return go() && _dom.binary(value); }
    bool start_object(std::size_t size) override { return go() && _dom.start_object(size); }
    bool key(string_t& value) override { return go() && _dom.key(value); }
    bool end_object() override { return go() && _dom.end_object(); }
    bool start_array(std::size_t size) override { return go() && _dom.start_array(size); }
    bool end_array() override { return go() && _dom.end_array(); }
    bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& error) override {
        return _dom.parse_error(at, token, error); // throws, as the library's reader does
    }

private:
    bool go() { return !(_isStopped = _isStopped || _stop()); }

    nlohmann::detail::json_sax_dom_parser<Json> _dom;
    bool (*_stop)();
    bool _isStopped = false;
};
} // namespace

std::optional<Json> parseJsonUnless(QByteArrayView text, bool (*stop)(), int maxDepth) {
    if (const auto at = tooDeepAt(text, maxDepth)) throw tooDeepError(*at, maxDepth);
    Json result;
    StoppableDomSax sax(result, stop);
    Json::sax_parse(text.begin(), text.end(), &sax);
    if (sax.isStopped()) return std::nullopt;
    return result;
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
