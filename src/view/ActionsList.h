#pragma once

#include "logic/ItemAction.h"
#include "logic/Logger.h"

#include <QAbstractListModel>
#include <QCoroTask>

#include <vector>

class FocusManagerState;

// The open action list as the three menu forms show it: the entries of the focus manager's Actions
// state with their thin icon, the keyboard-focused row, and the running of an entry. A row ignores
// presses while its action still runs (a double click must not add or delete twice).
class ActionsList : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // -1 before the focus states exist.
    Q_PROPERTY(int focusedIndex READ focusedIndex NOTIFY focusedIndexChanged)
public:
    enum Role { TextRole = Qt::UserRole + 1, IconCodePointRole, RunningRole };

    explicit ActionsList(FocusManagerState& focus, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(_rows.size()); }
    int focusedIndex() const;

    // A press on row `index`: runs its action with the list's dialog functions, unless it still runs.
    Q_INVOKABLE void run(int index);

Q_SIGNALS:
    void countChanged();
    void focusedIndexChanged();

private:
    struct Row {
        QString text;
        int iconCodePoint = -1;
        bool running = false;
    };

    // The focus manager notified: a new list resets the rows, a moved focus only tells the views.
    void _sync();
    QCoro::Task<> _runAsync(ItemAction action, DialogFuncs funcs, int row, int generation);
    void _setRunning(int row, bool running);

    FocusManagerState& _focus;
    std::vector<Row> _rows;
    // Bumped with every new list: an action of an old list that ends must not touch the new rows.
    int _generation = 0;
    int _lastFocused = -1;
    Logger _logger{QStringLiteral("📜 ActionsList: ")};
};
