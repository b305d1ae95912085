/*
 * Mirrors the focus manager's action list as a Qt list model and runs its entries as coroutines. A
 * change notification leads to _sync, which replaces the rows only when a text or icon differs. A
 * press marks its row as running and starts _runAsync, which clears the mark when the action ends,
 * provided _generation still matches.
 */
#include "view/ActionsList.h"

#include "logic/async.h"
#include "states/FocusManagerState.h"
#include "states/focus_states/ActionsStatePattern.h"
#include "view/iconsMap.h"

#include <QPointer>

using namespace Qt::StringLiterals;

ActionsList::ActionsList(FocusManagerState& focus, QObject* parent) : QAbstractListModel(parent), _focus(focus) {
    connect(&_focus, &FocusManagerState::changed, this, &ActionsList::_sync);
    _sync();
}

int ActionsList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant ActionsList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const Row& row = _rows[size_t(index.row())];
    switch (role) {
    case TextRole: return row.text;
    case IconCodePointRole: return row.iconCodePoint;
    case RunningRole: return row.running;
    default: return {};
    }
}

QHash<int, QByteArray> ActionsList::roleNames() const {
    return {{TextRole, "text"}, {IconCodePointRole, "iconCodePoint"}, {RunningRole, "running"}};
}

int ActionsList::focusedIndex() const { return _focus.isInit ? _focus.actionsIndex() : -1; }

void ActionsList::_sync() {
    const ActionsStatePattern* state = _focus.actionsState();
    std::vector<Row> rows;
    if (state) {
        for (const ItemAction& action : state->actions)
            rows.push_back({action.text, iconsMap(action.icon).value_or(-1), false});
    }
    // The running flag is left out: fresh rows have it false, so comparing it would reset the
    // model and drop the marks on a notification during an action.
    const bool same = std::equal(rows.begin(), rows.end(), _rows.begin(), _rows.end(), [](const Row& a, const Row& b) {
        return a.text == b.text && a.iconCodePoint == b.iconCodePoint;
    });
    if (!same) {
        const bool countChanges = rows.size() != _rows.size();
        beginResetModel();
        _rows = std::move(rows);
        ++_generation;
        endResetModel();
        if (countChanges) Q_EMIT countChanged();
    }
    const int focused = focusedIndex();
    // The exchange stores the new row while comparing, so one move signals once, after the rows
    // are in place.
    if (focused != std::exchange(_lastFocused, focused)) Q_EMIT focusedIndexChanged();
}

void ActionsList::run(int index) {
    const ActionsStatePattern* state = _focus.actionsState();
    // The rows are a copy from the last _sync, so the index is checked against the live list too.
    if (!state || index < 0 || index >= count() || index >= state->actions.size()) return;
    if (_rows[size_t(index)].running) {
        _logger.debug(u"Ignored a press on a running action: "_s + _rows[size_t(index)].text);
        return;
    }
    // Marked before the start, because an action may finish at once; marking it afterwards would
    // leave the row running for good.
    _setRunning(index, true);
    // Copies: the handler may replace or close the list while it runs.
    startWithoutWaiting(_runAsync(state->actions.at(index), state->dialogFuncs, index, _generation),
                        u"ActionsList.run"_s, _logger);
}

QCoro::Task<> ActionsList::_runAsync(ItemAction action, DialogFuncs funcs, int row, int generation) {
    // The list may be destroyed while the action is awaited, so later code reaches it only through
    // this pointer and logs through gLogger().
    const QPointer<ActionsList> self(this);
    const QString text = action.text;
    try {
        if (action.onTap) {
            auto running = action.onTap(funcs);
            co_await std::move(running);
        }
    } catch (const std::exception& e) {
        // A failing action (a plugin's script error) leaves the menu usable.
        gLogger().error(u"Action \""_s + text + u"\" failed: "_s + QString::fromUtf8(e.what()));
    } catch (...) {
        gLogger().error(u"Action \""_s + text + u"\" failed"_s);
    }
    // An action started at generation 3 that ends at generation 4 changes nothing, as its row
    // number may now belong to another entry.
    if (self && self->_generation == generation) self->_setRunning(row, false);
}

void ActionsList::_setRunning(int row, bool running) {
    if (row < 0 || row >= count()) return;
    _rows[size_t(row)].running = running;
    const QModelIndex at = index(row);
    Q_EMIT dataChanged(at, at, {RunningRole});
}
