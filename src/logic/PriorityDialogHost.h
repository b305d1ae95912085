#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

// The screens' side of the sync priority question. The application's screen host implements it;
// tests use a fake.
class PriorityDialogHost {
public:
    virtual ~PriorityDialogHost() = default;

    // Shows the priority dialog as a modal that neither a tap outside nor the back action closes.
    // Resolves with "self", "partner" or "asIs", or with nothing once closePriorityDialog closed it.
    virtual QCoro::Task<std::optional<QString>> showPriorityDialog() = 0;
    // Closes an open priority dialog from code; its task resolves with nothing.
    virtual void closePriorityDialog() = 0;
};
