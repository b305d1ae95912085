#pragma once

#include "logic/Exception.h"
#include "logic/Json.h"

#include <QString>

#include <exception>
#include <memory>
#include <variant>

class Completion;

// The engine's error object: what a script threw, as text. `message` carries the error's name
// ("TypeError: x is not a function").
struct JsError {
    QString message;
    QString stack;
    // The message, then the stack on the next line when there is one.
    QString text() const;
};

// A failure that crossed from the other thread: its text, and the script's stack when a script failed.
struct RemoteError {
    QString error;
    QString stack;
};

// One value that crosses between the main side and a plugin's worker, always by copy: a JSON value
// (bytes as a binary value), the engine's error object, or a remote error.
class MessageValue {
public:
    MessageValue() = default;
    MessageValue(Json value) : _value(std::move(value)) {}
    MessageValue(JsError error) : _value(std::move(error)) {}
    MessageValue(RemoteError error) : _value(std::move(error)) {}

    const Json* json() const { return std::get_if<Json>(&_value); }
    const JsError* jsError() const { return std::get_if<JsError>(&_value); }
    const RemoteError* remoteError() const { return std::get_if<RemoteError>(&_value); }

    // The JSON value; throws AppException naming `what` for an error value.
    const Json& jsonOrThrow(const QString& what) const;

private:
    std::variant<Json, JsError, RemoteError> _value;
};

// A script failed: the error it threw.
class JsException : public AppException {
public:
    explicit JsException(JsError error) : AppException(error.message), _error(std::move(error)) {}
    const JsError& error() const { return _error; }

private:
    JsError _error;
};

// The other side reported a failure.
class RemoteException : public AppException {
public:
    explicit RemoteException(const RemoteError& error) : AppException(error.error), _stack(error.stack) {}
    const QString& stack() const { return _stack; }

private:
    QString _stack;
};

// The remote error that carries a failure across: its text, and the script's stack when it has one.
RemoteError remoteErrorOf(const std::exception_ptr& failure);

// A message awaited by one side: settled once, with a value or a failure.
struct PendingMessage {
    PendingMessage();
    // Completes with `result`, or fails with it when it is a remote error.
    void settle(MessageValue result);

    std::shared_ptr<Completion> done;
    MessageValue value;
};
