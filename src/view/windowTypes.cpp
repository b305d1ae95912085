/*
 * Waits for a component's load on one Completion that the status signal, a check after loadUrl or
 * the process end can complete.
 */
#include "view/windowTypes.h"

#include "logic/Completion.h"
#include "logic/async.h"

#include <QQmlComponent>

#include <memory>

QCoro::Task<> loadTypesUnlessEnding(QQmlComponent& component, QUrl url) {
    // Shared because the connection to component outlasts this coroutine and may complete it again
    // later.
    auto settled = std::make_shared<Completion>();
    QObject::connect(&component, &QQmlComponent::statusChanged, &component, [settled](QQmlComponent::Status status) {
        if (status != QQmlComponent::Loading) settled->complete();
    });
    component.loadUrl(url, QQmlComponent::Asynchronous);
    // A load already over here may send no further status change to end the wait.
    if (!component.isLoading()) settled->complete();
    callOnProcessEnd(&component, [settled] { settled->complete(); });
    auto waiting = Completion::wait(settled);
    co_await std::move(waiting);
}
