#pragma once
// A sync partner's texts as the engine reads and shows them.

#include "logic/Json.h"

#include <QString>

#include <optional>

// A peer's text as it may appear in a line the user sees: no control characters, at most 255.
QString partnerText(const QString& text);

// The text under `key` of a JSON object, or nothing when absent or not a text.
std::optional<QString> textAt(const Json& object, const char* key);
