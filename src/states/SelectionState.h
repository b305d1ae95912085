#pragma once

#include "logic/Item.h"
#include "logic/Logger.h"
#include "logic/MusicItem.h"
#include "logic/Source.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>

class SelectionState;

// The selected entries of one list view, in the order they were ticked. An entry is its index
// and the very item object: one track at two positions counts twice.
class SelectionSet {
public:
    explicit SelectionSet(SelectionState& state, std::function<void()> onChange = {});
    SelectionSet(const SelectionSet&) = delete;
    SelectionSet& operator=(const SelectionSet&) = delete;

    bool contains(const IndexedItem& entry) const { return _items.contains(entry); }
    // Toggles the entry, redraws the view and recounts the state.
    void selectItem(const IndexedItem& entry);
    // Unregisters this very set; a newer set under its key stays.
    void removeSelf();
    const QList<IndexedItem>& items() const { return _items; }

    SelectionState& state;
    // Makes the owning view redraw; may be empty.
    std::function<void()> onChange;

private:
    friend class SelectionState;
    QList<IndexedItem> _items;
};
using SelectionSetPtr = std::shared_ptr<SelectionSet>;

// The multi-selection over the queue, a page's track list and its grid sections. The queue's set
// lives as long as the state and has a key of its own: list views register theirs by list key
// (0 for the track list, a grid section's index otherwise, -1 for sections the host built), and
// none of them can replace the queue's. In the sorted selection the queue's list is "-1" and
// comes first, then the views' lists by their decimal key in the order they were registered.
class SelectionState : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(bool isSingleSource READ isSingleSource NOTIFY changed)
public:
    using MultiActions = std::function<QCoro::Task<>(SortedSelection selection, std::function<void()> unselect)>;
    static inline const QString queueKey = QStringLiteral("-1");

    explicit SelectionState(QObject* parent = nullptr);
    ~SelectionState() override;

    // What act() opens: the tap handlers' multi-selection action list, linked by the root.
    void setMultiActions(MultiActions showMultiActions) { _showMultiActions = std::move(showMultiActions); }

    SelectionSet& queueSet() const { return *_queueSet; }
    // Registers a new set of a list view under `key`, replacing the set of that key. A replaced
    // set that still holds entries is emptied and redrawn, and the state recounts.
    SelectionSetPtr makeSet(int key, std::function<void()> rebuild);
    // Unregisters every registration of that very set (never the queue's) and recounts.
    void removeSet(const SelectionSet& set);
    Q_INVOKABLE void unselectAll();
    void updateSelection();
    // Opens the action list of the selection, without waiting.
    Q_INVOKABLE void act();
    SortedSelection getSortedMap() const;
    static MusicItemList flattenMap(const SortedSelection& sorted);

    int count() const { return _count; }
    bool isSingleSource() const { return _isSingleSource; }
    Logger& logger() { return _logger; }

Q_SIGNALS:
    void changed();

private:
    struct Entry {
        int key;
        SelectionSetPtr set;
    };
    QList<SelectionSet*> _allSets() const;

    SelectionSetPtr _queueSet;
    QList<Entry> _sets;
    int _count = 0;
    bool _isSingleSource = true;
    MultiActions _showMultiActions;
    Logger _logger{QStringLiteral("SelectionState: ")};
};
