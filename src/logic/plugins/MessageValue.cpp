/*
 * Turns failures into values that can cross between threads and back into exceptions on arrival,
 * and settles awaited messages.
 */
#include "logic/plugins/MessageValue.h"

#include "logic/Completion.h"

QString JsError::text() const { return stack.isEmpty() ? message : message + u'\n' + stack; }

const Json& MessageValue::jsonOrThrow(const QString& what) const {
    if (const auto* value = json()) return *value;
    if (const auto* error = jsError()) throw JsException(*error);
    throw AppException(what + QStringLiteral(": got a remote error where a value was expected"));
}

RemoteError remoteErrorOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const JsException& e) {
        // The stack travels in its own field, so RemoteException can offer it again.
        return {e.error().message, e.error().stack};
    } catch (const RemoteException& e) {
        return {e.text(), e.stack()};
    } catch (...) {
        return {exceptionText(std::current_exception()), {}};
    }
}

PendingMessage::PendingMessage() : done(std::make_shared<Completion>()) {}

void PendingMessage::settle(MessageValue result) {
    if (const auto* error = result.remoteError()) {
        done->fail(std::make_exception_ptr(RemoteException(*error)));
        return;
    }
    // Stored before complete(), since whoever waits on `done` reads it once woken. A JsError also
    // lands here and throws only in jsonOrThrow.
    value = std::move(result);
    done->complete();
}
