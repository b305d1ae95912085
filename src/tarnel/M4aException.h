#pragma once

#include "logic/Exception.h"

// A malformed or unsupported MP4 file. Its text is "M4aException: " followed by the message.
class M4aException : public AppException {
public:
    explicit M4aException(const QString& message)
        : AppException(QStringLiteral("M4aException: ") + message), _message(message) {}
    const QString& message() const noexcept { return _message; }

private:
    QString _message;
};
