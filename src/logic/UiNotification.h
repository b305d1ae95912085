#pragma once

#include "logic/enums.h"

#include <QString>

#include <optional>

// One report of the sync engine to the network state: a kind and, for some kinds, a text.
struct UiNotification {
    SyncNotify type;
    std::optional<QString> body; // the status line, the "<i>/<n>" progress or the error line

    // "{\n\ttype: <kind>,\n\tbody: <text>\n}", for log lines; "null" without a text.
    QString toString() const;
    bool operator==(const UiNotification&) const = default;
};
