/*
 * The dialogs that return a task all go through one private coroutine, which logs the call, keeps
 * a shared Dialog record and waits on its Completion; the public methods only turn the QVariant it
 * yields into their own optional type. An answer comes either from the front of the script while
 * the dialog opens, or later from the test, which settles the oldest open dialog. Both ways store
 * the answer before completing, because the waiting coroutine reads it once the Completion
 * settles.
 */
#pragma once

#include "logic/Completion.h"
#include "logic/UiHost.h"

#include <QList>
#include <QPointF>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

// The window's host for tests: records every call, and answers each dialog with the next scripted
// answer (a null QVariant dismisses it). A dialog shown with no answer scripted stays open until
// the test answers or dismisses it.
class FakeUiHost : public UiHost {
public:
    struct Dialog {
        QString kind;   // "confirm", "renameFile", "text"
        QStringList args;
        std::shared_ptr<Completion> closed = std::make_shared<Completion>();
        QVariant answer; // null: dismissed
    };

    bool window = true;
    // Every call but the dialogs' answers: "snackBar: <text>", "actionsBottomSheet", "actionsDialog",
    // "actionsContextMenu: <x>,<y>", "addToPlaylist", "closeTopRoute", "<dialog kind>: <args>".
    QStringList calls;
    QStringList snackBars;
    QList<DialogFuncs::AddToPlaylistArgs> addToPlaylist;
    QList<QVariant> script;
    QList<std::shared_ptr<Dialog>> dialogs;

    bool hasWindow() const override { return window; }
    void showSnackBar(const QString& text) override {
        snackBars << text;
        calls << QStringLiteral("snackBar: ") + text;
    }
    void showActionsBottomSheet() override { calls << QStringLiteral("actionsBottomSheet"); }
    void showActionsDialog() override { calls << QStringLiteral("actionsDialog"); }
    void showActionsContextMenu(QPointF position) override {
        // Whole coordinates are written without decimals: the point (12, 30.5) is logged as
        // "actionsContextMenu: 12,30.5".
        calls << QStringLiteral("actionsContextMenu: %1,%2").arg(position.x()).arg(position.y());
    }
    QCoro::Task<std::optional<bool>> showConfirmDialog(QString heading, QString content, QString confirmLabel,
                                                       QString cancelLabel) override {
        auto opening = _open(QStringLiteral("confirm"), {heading, content, confirmLabel, cancelLabel});
        const QVariant answer = co_await std::move(opening);
        // Dismissal stays apart from refusal: a null answer gives nullopt, while a scripted false
        // gives an optional holding false.
        if (answer.isNull()) co_return std::nullopt;
        co_return answer.toBool();
    }
    void showAddToPlaylistDialog(DialogFuncs::AddToPlaylistArgs args) override {
        calls << QStringLiteral("addToPlaylist");
        addToPlaylist << std::move(args);
    }
    QCoro::Task<std::optional<QString>> showRenameFileDialog(QString proposedPath) override {
        auto opening = _open(QStringLiteral("renameFile"), {proposedPath});
        co_return textOf(co_await std::move(opening));
    }
    QCoro::Task<std::optional<QString>> showTextDialog(QString title, QString hint, TextRefusal = {}) override {
        auto opening = _open(QStringLiteral("text"), {title, hint});
        co_return textOf(co_await std::move(opening));
    }
    void closeTopRoute() override { calls << QStringLiteral("closeTopRoute"); }
    QCoro::Task<std::optional<QString>> showPriorityDialog() override {
        // With no arguments to join, the entry in calls is "priority: ", ending in the space.
        auto opening = _open(QStringLiteral("priority"), {});
        co_return textOf(co_await std::move(opening));
    }
    // Only recorded: a priority dialog that is open stays open until answer() or dismiss() settles
    // it.
    void closePriorityDialog() override { calls << QStringLiteral("closePriorityDialog"); }

    // The dialogs still open.
    QList<std::shared_ptr<Dialog>> openDialogs() const {
        QList<std::shared_ptr<Dialog>> open;
        for (const auto& d : dialogs)
            if (!d->closed->isSettled()) open << d;
        return open;
    }
    // Answers the oldest open dialog; a null value dismisses it.
    void answer(const QVariant& value) {
        const auto open = openDialogs();
        // An answer given while nothing is open is dropped, not saved for the next dialog; answers
        // meant in advance belong in script.
        if (open.isEmpty()) return;
        open.first()->answer = value;
        open.first()->closed->complete();
    }
    void dismiss() { answer(QVariant()); }

private:
    // An empty text is still an answer, so it comes back as an empty string and not as nullopt.
    static std::optional<QString> textOf(const QVariant& answer) {
        if (answer.isNull()) return std::nullopt;
        return answer.toString();
    }
    QCoro::Task<QVariant> _open(QString kind, QStringList args) {
        auto dialog = std::make_shared<Dialog>();
        dialog->kind = kind;
        dialog->args = args;
        // A confirm dialog with the texts H, C, Yes and No is logged as "confirm: H|C|Yes|No".
        calls << kind + QStringLiteral(": ") + args.join(QLatin1Char('|'));
        dialogs << dialog;
        if (!script.isEmpty()) {
            // Each scripted entry serves one dialog: with {true, QVariant()} the first is
            // accepted, the second dismissed and a third stays open.
            dialog->answer = script.takeFirst();
            dialog->closed->complete();
        }
        auto waiting = Completion::wait(dialog->closed);
        co_await std::move(waiting);
        co_return dialog->answer;
    }
};
