#pragma once

#include <QByteArrayView>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// Every JSON the system stores or sends keeps its keys in insertion order.
using Json = nlohmann::ordered_json;

// Copying, comparing and writing a document recurse once per level, so tens of thousands of
// levels overflow the stack: text nested deeper than this is refused when it is read.
inline constexpr int maxJsonDepth = 512;

// Reads stored or outside JSON text. Throws Json::parse_error for bad JSON, and for text nested
// deeper than `maxDepth` arrays and objects.
Json parseJson(QByteArrayView text, int maxDepth = maxJsonDepth);
// The same, asking `stop` every few kilobytes it reads, inside one long value too: none once `stop`
// answered true (the rest of a huge text is left unread).
std::optional<Json> parseJsonUnless(QByteArrayView text, bool (*stop)(), int maxDepth = maxJsonDepth);
// The compact text of `value` (invalid UTF-8 replaced), as dump() writes it, asking `stop` every
// few kilobytes it writes: none once `stop` answered true (the rest of a huge value is left
// unwritten).
std::optional<std::string> dumpJsonUnless(const Json& value, bool (*stop)());
// The same for a SAX reader: false once `sax.parse_error` has been called, too deep text included.
bool saxParseJson(QByteArrayView text, nlohmann::json_sax<Json>& sax, int maxDepth = maxJsonDepth);

// The compact JSON text of `value` for a log line, at most about `maxBytes` long: texts, lists and
// maps are cut ("…") once the budget is spent, so a huge value costs no more than the part shown.
// Invalid UTF-8 is replaced.
QString jsonForLog(const Json& value, size_t maxBytes = 64 * 1024);
