#pragma once

#include "logic/Json.h"
#include "logic/utils.h"

#include <QByteArray>
#include <QString>

// Script text is UTF-16 and may hold lone surrogates, which UTF-8 cannot carry. Text therefore
// crosses to and from the engine as WTF-8: UTF-8 that also writes a lone surrogate as its three bytes.
QByteArray toWtf8(const QString& text);
// Malformed bytes read as U+FFFD.
QString fromWtf8(const char* bytes, qsizetype size);

// JSON text that a script wrote (with JSON.stringify) read as the host's value: every lone
// surrogate in it, escaped or as WTF-8 bytes, reads as U+FFFD, as the web platform reads script
// text as Unicode text; a pair stays the one character it makes. Throws Json::exception for
// text that is not JSON.
Json parseScriptJson(std::string text);

// JSON strings that came from a script hold WTF-8; these two convert without loss.
Json jsonText(const QString& text);
// Throws AppException naming `what` when the value is not a string.
QString textOf(const Json& value, const QString& what = QStringLiteral("value"));
// A text the interface shows: cut to `maxLength` code units (cutText), converting no more of it.
QString shownTextOf(const Json& value, const QString& what, qsizetype maxLength = maxShownTextLength);

// A script expression that reads back exactly as the value, and that no value can break out of:
// strings become string literals escaped to plain ASCII; objects and lists become
// JSON.parse("…") of their JSON text; bytes become a list of numbers.
QString jsLiteral(const QString& text);
QString jsLiteral(const Json& value);
