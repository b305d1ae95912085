/*
 * Keeps the ticked entries of several list views and derives from them one count and one
 * single-source flag. A tick goes to its set, which toggles the entry, lets its view redraw and
 * then calls updateSelection(), where the totals are recomputed from scratch and announced. Acting
 * on the selection hands sorted copies of the lists, and a callback that clears them, to the
 * linked action list. Code that alters the entries of a registered set must call updateSelection()
 * afterwards, or the totals go stale.
 */
#include "states/SelectionState.h"

#include "logic/async.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

SelectionSet::SelectionSet(SelectionState& state, std::function<void()> onChange)
    : state(state), onChange(std::move(onChange)) {}

void SelectionSet::selectItem(const IndexedItem& entry) {
    Logger& logger = state.logger();
    const qsizetype at = _items.indexOf(entry);
    logger.debug(at >= 0 ? u"true"_s : u"false"_s);
    if (at >= 0)
        _items.removeAt(at);
    else
        _items.append(entry);
    logger.debug(u"notify"_s);
    // The view redraws before the recount, so during this callback count() still gives the old
    // total; changed() follows from updateSelection().
    if (onChange) onChange();
    state.updateSelection();
}

void SelectionSet::removeSelf() { state.removeSet(*this); }

SelectionState::SelectionState(QObject* parent)
    : QObject(parent), _queueSet(std::make_shared<SelectionSet>(*this)) {}

SelectionState::~SelectionState() = default;

SelectionSetPtr SelectionState::makeSet(int key, std::function<void()> rebuild) {
    auto set = std::make_shared<SelectionSet>(*this, [this, rebuild = std::move(rebuild)] {
        _logger.debug(u"update()"_s);
        if (rebuild) rebuild();
    });
    const auto same = std::find_if(_sets.begin(), _sets.end(), [key](const Entry& e) { return e.key == key; });
    if (same == _sets.end()) {
        _sets.append({key, set});
        return set;
    }
    // The new set takes the slot before the old one's view is redrawn, and the local pointer keeps
    // the old set alive until that is done.
    const SelectionSetPtr replaced = std::exchange(same->set, set);
    // Entries of a replaced set would stay counted while no view shows them.
    if (!replaced->_items.isEmpty()) {
        replaced->_items.clear();
        if (replaced->onChange) replaced->onChange();
        updateSelection();
    }
    return set;
}

void SelectionState::removeSet(const SelectionSet& set) {
    // This may release the last owner of `set`, so the reference must not be used after this
    // statement.
    _sets.removeIf([&set](const Entry& e) { return e.set.get() == &set; });
    updateSelection();
}

void SelectionState::unselectAll() {
    // The sets' onChange callbacks are not run here; changed() is the only notice the views get.
    for (SelectionSet* set : _allSets()) set->_items.clear();
    updateSelection();
}

void SelectionState::updateSelection() {
    _logger.debug(u"update"_s);
    int count = 0;
    QSet<QString> sourceIds;
    for (const SelectionSet* set : _allSets()) {
        count += int(set->items().size());
        for (const IndexedItem& entry : set->items())
            if (entry.item) sourceIds.insert(entry.item->sourceId);
    }
    _count = count;
    // Two entries from one source give true, entries from two sources give false, and so does an
    // empty selection. An entry without an item adds to the count but names no source.
    _isSingleSource = sourceIds.size() == 1;
    Q_EMIT changed();
}

void SelectionState::act() {
    _logger.debug(u"act"_s);
    if (!_showMultiActions) {
        _logger.warn(u"act: no action list to open"_s);
        return;
    }
    if (_count == 0) {
        _logger.warn(u"act: nothing is selected"_s);
        return;
    }
    // The lists are copied at this moment, so later ticks do not alter what the action list works
    // on.
    startWithoutWaiting(_showMultiActions(getSortedMap(), [this] { unselectAll(); }), u"SelectionState.act"_s, _logger);
}

SortedSelection SelectionState::getSortedMap() const {
    const auto sorted = [](const SelectionSet& set) {
        QList<IndexedItem> entries = set.items();
        // Entries ticked at 5, 2 and 9 come out as 2, 5, 9, and those with equal indexes keep
        // their ticking order. Only the copy is sorted; the set stays as ticked.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const IndexedItem& a, const IndexedItem& b) { return a.index < b.index; });
        return entries;
    };
    SortedSelection map{{queueKey, sorted(*_queueSet)}};
    for (const Entry& e : _sets) map.append({QString::number(e.key), sorted(*e.set)});
    return map;
}

// Entries whose item is null or not a MusicItem are dropped, so the result can be shorter than the
// selection. Tracks selected twice stay in twice.
MusicItemList SelectionState::flattenMap(const SortedSelection& sorted) {
    MusicItemList tracks;
    for (const auto& [key, entries] : sorted)
        for (const IndexedItem& entry : entries)
            if (auto track = std::dynamic_pointer_cast<MusicItem>(entry.item)) tracks.append(track);
    return tracks;
}

// The pointers do not own their sets: use the list at once and do not keep it across makeSet() or
// removeSet().
QList<SelectionSet*> SelectionState::_allSets() const {
    QList<SelectionSet*> sets{_queueSet.get()};
    for (const Entry& e : _sets) sets.append(e.set.get());
    return sets;
}
