/*
 * Builds the text by plain concatenation; the body goes in unescaped.
 */
#include "logic/UiNotification.h"

QString UiNotification::toString() const {
    return QStringLiteral("{\n\ttype: ") + enumName(type) + QStringLiteral(",\n\tbody: ") +
           body.value_or(QStringLiteral("null")) + QStringLiteral("\n}");
}
