#pragma once

#include "logic/ItemAction.h"
#include "logic/PriorityDialogHost.h"

#include <QCoroTask>
#include <QPointF>
#include <QString>

#include <functional>
#include <optional>

// The one way the logic reaches the screens: snack bars, the action list's sheet, dialog or menu,
// and the dialogs that answer. The window gives the real host; tests use a fake. A dialog's task
// resolves with its answer, or with nothing when the user dismissed it (back, a tap outside).
class UiHost : public PriorityDialogHost {
public:
    // False before the window is up and after it went. A snack bar asked meanwhile is kept and
    // shown once the window is there.
    virtual bool hasWindow() const = 0;

    virtual void showSnackBar(const QString& text) = 0;

    // The three forms of the open action list; the focus manager's Actions state holds the list.
    // Each returns at once; a dismissal goes through FocusManagerState::unfocusActions.
    virtual void showActionsBottomSheet() = 0;
    virtual void showActionsDialog() = 0;
    virtual void showActionsContextMenu(QPointF position) = 0;

    // True for confirm, false for cancel.
    virtual QCoro::Task<std::optional<bool>> showConfirmDialog(QString heading, QString content,
                                                               QString confirmLabel, QString cancelLabel) = 0;
    // Returns at once; the dialog runs the callbacks.
    virtual void showAddToPlaylistDialog(DialogFuncs::AddToPlaylistArgs args) = 0;
    // "overwrite", "rename" or "cancel".
    virtual QCoro::Task<std::optional<QString>> showRenameFileDialog(QString proposedPath) = 0;
    // Why a text cannot be the answer; none when it can.
    using TextRefusal = std::function<std::optional<QString>(const QString&)>;
    // The entered text. A text `refusal` refuses is no answer: the dialog stays open with the reason.
    virtual QCoro::Task<std::optional<QString>> showTextDialog(QString title, QString hint, TextRefusal refusal = {}) = 0;

    // Closes the top route: the open dialog, sheet or menu.
    virtual void closeTopRoute() = 0;
};
