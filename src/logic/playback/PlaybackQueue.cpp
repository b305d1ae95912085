/*
 * Keeps the track list, the current index and the version counter in step while tracks are added,
 * moved and removed. Index changes go through setCurrIdx(), which calls the callback at once, so
 * whether a listener sees the old or the new list depends on where an operation sets the index.
 * Steps through the queue ask canNext() or canPrev() first and wrap around only under repeatAll.
 * Bounds are checked before anything changes, so a call that throws for a bad position leaves the
 * queue as it was.
 */
#include "logic/playback/PlaybackQueue.h"

#include <algorithm>
#include <stdexcept>

PlaybackQueue::PlaybackQueue(RandomEngine engine) : _engine(std::move(engine)) {}

void PlaybackQueue::setCurrIdx(int index) {
    currentIdx = index;
    if (onIndexChange) onIndexChange(index);
}

void PlaybackQueue::_invalidateCurrIdx() { setCurrIdx(-1); }

MusicItemPtr PlaybackQueue::getCurrentMusicItem() const {
    if (!hasValidIndex()) throw std::out_of_range("PlaybackQueue: no current track at index " + std::to_string(currentIdx));
    return items[currentIdx];
}

MusicItemPtr PlaybackQueue::findMusicItem(const QString& id) const {
    const auto it = std::find_if(items.begin(), items.end(), [&id](const MusicItemPtr& item) { return item->id == id; });
    return it == items.end() ? nullptr : *it;
}

bool PlaybackQueue::canNext() const {
    // An index of -1 has a next track in a list that is not empty: -1 + 1 is 0, so next() starts
    // at the first one.
    return (currentIdx + 1 >= 0 && currentIdx + 1 < items.size()) || repeat == RepeatState::repeatAll;
}

bool PlaybackQueue::canPrev() const {
    return (currentIdx - 1 >= 0 && currentIdx - 1 < items.size()) || repeat == RepeatState::repeatAll;
}

bool PlaybackQueue::next() {
    if (!canNext()) return false;
    if (repeat == RepeatState::repeatAll && currentIdx == items.size() - 1) setCurrIdx(0);
    else setCurrIdx(currentIdx + 1);
    return true;
}

bool PlaybackQueue::prev() {
    if (!canPrev()) return false;
    // With three tracks under repeatAll, going back from index 0 lands on 2.
    if (repeat == RepeatState::repeatAll && currentIdx == 0) setCurrIdx(int(items.size()) - 1);
    else setCurrIdx(currentIdx - 1);
    return true;
}

// repeatOne holds only here, at a track's end; next() called directly still moves on in that mode.
bool PlaybackQueue::proceed() { return repeat == RepeatState::repeatOne || next(); }

void PlaybackQueue::toggleRepeat() {
    switch (repeat) {
    case RepeatState::norepeat: repeat = RepeatState::repeatAll; break;
    case RepeatState::repeatAll: repeat = RepeatState::repeatOne; break;
    case RepeatState::repeatOne: repeat = RepeatState::norepeat; break;
    }
}

void PlaybackQueue::_insert(qsizetype position, const MusicItemList& list) {
    if (position < 0 || position > items.size())
        throw std::out_of_range("PlaybackQueue: insertion at " + std::to_string(position) + " outside 0.." +
                                std::to_string(items.size()));
    MusicItemList joined;
    joined.reserve(items.size() + list.size());
    // Inserting X, Y at 1 into A, B, C gives A, X, Y, B, C. The new list is complete before it
    // replaces the old one.
    joined << items.mid(0, position) << list << items.mid(position);
    items = std::move(joined);
    ++version;
}

void PlaybackQueue::addAll(const MusicItemList& list) {
    items << list;
    ++version;
}

void PlaybackQueue::addAllNext(const MusicItemList& list) {
    if (currentIdx < -1 || currentIdx >= items.size())
        _logger.warn(QStringLiteral("addAllNext: queue._currentIdx=\"%1\" is out of bounds").arg(currentIdx));
    // An index outside the list is only warned of above; the bounds check in _insert() is what
    // throws. Index -1 inserts at 0.
    _insert(qsizetype(currentIdx) + 1, list);
}

void PlaybackQueue::insertAll(int index, const MusicItemList& list) {
    if (currentIdx < -1 || currentIdx >= items.size())
        _logger.warn(QStringLiteral("insertAll: queue._currentIdx=\"%1 is out of bounds").arg(currentIdx));
    _insert(index, list);
}

void PlaybackQueue::setAt(int index, const MusicItem& track) {
    if (index < 0 || index >= items.size()) throw std::out_of_range("PlaybackQueue: no track at " + std::to_string(index));
    items[index]->set(track);
    ++version;
}

void PlaybackQueue::removeRange(int start, int end) {
    if (start < 0 || end < start || end > items.size())
        throw std::out_of_range("PlaybackQueue: no range " + std::to_string(start) + ".." + std::to_string(end));
    items.remove(start, end - start);
}

void PlaybackQueue::removeAt(int index) {
    if (index < 0 || index >= items.size()) throw std::out_of_range("PlaybackQueue: no track at " + std::to_string(index));
    // The index moves before the track goes, so the callback still sees the old list. With four
    // tracks and index 2, removing 0 makes it 1, while removing 2 leaves it at 2, now the former
    // track 3.
    if (index < currentIdx) setCurrIdx(currentIdx - 1);
    // Read again: both steps apply only when the index was already outside the list.
    if (index == currentIdx && currentIdx == items.size() - 1 && items.size() > 1) setCurrIdx(currentIdx - 1);
    items.removeAt(index);
    if (items.isEmpty()) _invalidateCurrIdx();
}

void PlaybackQueue::removeSourceItems(const QString& sourceId) {
    // Runs backwards because a removal shifts the tracks behind it, and a forward loop would skip
    // some. removeAt() leaves the version alone, so it is incremented once for them all.
    for (int i = int(items.size()) - 1; i >= 0; --i)
        if (items[i]->sourceId == sourceId) removeAt(i);
    ++version;
}

void PlaybackQueue::moveElement(int from, int to) {
    if (from < 0 || from >= items.size() || to < 0 || to > items.size())
        throw std::out_of_range("PlaybackQueue: cannot move " + std::to_string(from) + " to " + std::to_string(to));
    // Taking the track out shifts the later ones down by one. Moving A from 0 to drop position 3
    // in A, B, C, D makes `to` 2 and gives B, C, A, D; a current index of 1 (B) then becomes 0.
    if (from < to) --to;
    items.move(from, to);
    const int c = currentIdx;
    if (c == from) setCurrIdx(to);
    else if (c < from && c >= to) setCurrIdx(c + 1);
    else if (c > from && c <= to) setCurrIdx(c - 1);
    ++version;
}

void PlaybackQueue::clear() {
    if (hasValidIndex()) {
        const int c = currentIdx;
        // The tail goes first, while `c` still names the current track; with five tracks and index
        // 2, two go behind it and then two before it.
        items.remove(c + 1, items.size() - c - 1);
        items.remove(0, c);
        setCurrIdx(0);
    } else {
        // No current track to keep (an index outside the list names none either).
        items = MusicItemList();
        if (currentIdx != -1) _invalidateCurrIdx();
    }
    ++version;
}

void PlaybackQueue::shuffle() {
    setCurrIdx(0);
    std::shuffle(items.begin(), items.end(), _engine);
    ++version;
}
