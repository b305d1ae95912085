/*
 * Runs the colour picker for one role of the appearance state's colour map: it looks up the
 * present colour, opens a dialog route with it, waits for the answer, then changes and saves the
 * colour if the answer is a valid one.
 */
#include "view/AppearancePage.h"

#include "logic/async.h"
#include "states/AppearanceState.h"
#include "view/WindowHost.h"

#include <QPointer>

using namespace Qt::StringLiterals;

AppearancePage::AppearancePage(AppearanceState& appearance, WindowHost& host, QObject* parent)
    : QObject(parent), _appearance(appearance), _host(host) {}

void AppearancePage::showColorPicker(const QString& role) {
    startWithoutWaiting(showColorPickerAsync(role), u"showColorPicker"_s, _logger);
}

QCoro::Task<> AppearancePage::showColorPickerAsync(QString role) {
    const QColor picked = _appearance.colorMap().value(role).value<QColor>();
    if (!picked.isValid()) {
        _logger.warn(u"No colour role "_s + role);
        co_return;
    }
    const std::optional<int> id =
        _host.pushRoute(u"ColorPickerDialog"_s, WindowHost::RouteKind::dialog, {{u"initialColor"_s, picked}});
    if (!id) co_return;
    // The page can be destroyed while the dialog is open, so nothing after the wait touches a
    // member until self is known to be alive.
    const QPointer<AppearancePage> self(this);
    auto waiting = _host.waitForRoute(*id);
    const std::optional<QVariant> answer = co_await std::move(waiting);
    if (!self || !answer) co_return;
    const QColor color = answer->value<QColor>();
    if (!color.isValid()) co_return;
    _appearance.changeColor_n(role, color);
    _appearance.saveColors();
}
