/*
 * Builds the functions an action uses to open dialogs and close its UI. A confirmation runs as a
 * coroutine that awaits the answer, then the callback chosen by it, so its task finishes after the
 * callback's work.
 */
#include "logic/dialogFuncs.h"

#include "logic/Logger.h"
#include "logic/UiHost.h"
#include "logic/lang/Lang.h"
#include "states/FocusManagerState.h"

using namespace Qt::StringLiterals;

namespace {
Logger& dialogLogger() {
    static Logger logger(u"dialogFuncs: "_s);
    return logger;
}

// Takes its arguments by value: the caller's function object may be gone before the dialog answers.
QCoro::Task<> showConfirm(UiHost* ui, DialogFuncs::ConfirmArgs args) {
    std::optional<bool> answer;
    if (ui) {
        auto asking = ui->showConfirmDialog(args.heading, QString(), lang().Ok, lang().Cancel);
        answer = co_await std::move(asking);
    } else {
        dialogLogger().warn(u"No window for the confirm dialog \""_s + args.heading + u'"');
    }
    // An empty optional does not equal true, so no answer takes the cancel path just as false
    // does. The reference stays valid across the await because `args` lives in the coroutine's
    // frame.
    const auto& then = answer == true ? args.onConfirm : args.onCancel;
    if (!then) co_return;
    auto running = then();
    co_await std::move(running);
}
} // namespace

// The lambdas keep plain pointers, so `focus` and a non-null `ui` must outlive the returned
// functions.
DialogFuncs getDialogFuncs(FocusManagerState& focus, UiHost* ui) {
    DialogFuncs funcs;
    funcs.showAddToPlaylist = [ui](DialogFuncs::AddToPlaylistArgs args) {
        if (ui)
            ui->showAddToPlaylistDialog(std::move(args));
        else
            dialogLogger().warn(u"No window for the add-to-playlist dialog"_s);
    };
    funcs.showConfirm = [ui](DialogFuncs::ConfirmArgs args) { return showConfirm(ui, std::move(args)); };
    funcs.closeActions = [focus = &focus] { closeActions(*focus); };
    return funcs;
}

void closeActions(FocusManagerState& focus) { focus.unfocusActions(); }
