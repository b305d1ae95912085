#pragma once

#include <QString>
#include <stdexcept>

// The system's one failure type: it carries the exact text the caller or the user sees.
class AppException : public std::runtime_error {
public:
    explicit AppException(const QString& text) : std::runtime_error(text.toStdString()), _text(text) {}
    const QString& text() const noexcept { return _text; }

private:
    QString _text;
};

// Text form of any caught exception, for logs.
QString exceptionText(const std::exception_ptr& ex);
