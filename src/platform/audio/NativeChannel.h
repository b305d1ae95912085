#pragma once

#include "logic/Json.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

// The host's link to one native plugin: a method channel and any number of named event channels.
// Values are the host's standard ones carried as JSON: maps, texts, numbers, bools, null, and
// byte arrays as JSON binary. Everything runs on the user-interface thread.
class NativeChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Calls `method` with its argument map and answers the native result (null for none).
    // A failure answer of the native side is thrown as an AppException with the native text.
    virtual QCoro::Task<Json> invokeMethod(QString method, Json args) = 0;

Q_SIGNALS:
    // One event on the event channel named `channel`.
    void event(const QString& channel, const Json& event);
    // An error reported on the event channel named `channel`; `details` is a map of what the
    // native side adds to it, or null.
    void eventError(const QString& channel, const QString& message, const Json& details);
};
