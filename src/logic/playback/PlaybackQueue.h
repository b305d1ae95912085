#pragma once

#include "logic/Logger.h"
#include "logic/MusicItem.h"
#include "logic/enums.h"

#include <functional>
#include <random>

// The ordered tracks that playback walks through, the current index, the repeat mode and a
// version counter for the views. It never plays, notifies or talks to a source: it keeps the list,
// the index and the counter consistent and reports every change of the index through one callback.
//
// The index is not validated when it is set: it may lie outside the list, and every operation
// says what it does then. Insertions at a position outside the list throw std::out_of_range and
// leave the queue unchanged.
class PlaybackQueue {
public:
    using RandomEngine = std::mt19937_64;

    // The shuffle's random source; unseeded (from the system) unless one is given.
    explicit PlaybackQueue(RandomEngine engine = RandomEngine(std::random_device{}()));
    PlaybackQueue(const PlaybackQueue&) = delete;
    PlaybackQueue& operator=(const PlaybackQueue&) = delete;

    // Tracks in play order; the objects are shared with pages.
    MusicItemList items;
    // The current track's index; -1 for none. Change it with setCurrIdx, so the callback hears of it.
    int currentIdx = -1;
    RepeatState repeat = RepeatState::norepeat;
    // Incremented once per content change (not by removeRange and removeAt); views rebuild on it.
    int version = 0;
    // Called with the new index every time the index is set.
    std::function<void(int)> onIndexChange;

    void setCurrIdx(int index);
    bool hasValidIndex() const { return currentIdx >= 0 && currentIdx < items.size(); }
    bool isEmpty() const { return items.isEmpty(); }
    // Throws std::out_of_range when the index is not valid.
    MusicItemPtr getCurrentMusicItem() const;
    // The first track with the id, or null.
    MusicItemPtr findMusicItem(const QString& id) const;
    bool canNext() const;
    bool canPrev() const;

    // Move the index; false (nothing changed) when there is nowhere to go.
    bool next();
    bool prev();
    // The end of a track: repeatOne keeps the index (the callback is not called); otherwise next().
    bool proceed();
    // norepeat -> repeatAll -> repeatOne -> norepeat.
    void toggleRepeat();

    void addAll(const MusicItemList& list);
    // Inserts after the current track (at 0 without one).
    void addAllNext(const MusicItemList& list);
    // The index stays, also when the insertion lies before it.
    void insertAll(int index, const MusicItemList& list);
    // Copies every field of the track into the object at the index, which every holder sees.
    void setAt(int index, const MusicItem& track);
    // Removes [start, end); the index and the version stay.
    void removeRange(int start, int end);
    // Keeps the current track current: removing it makes the next one current, or the previous
    // one at the end of the list; removing the last track leaves -1. The version stays.
    void removeAt(int index);
    void removeSourceItems(const QString& sourceId);
    // `to` is a drop position counted before the removal; the index follows the tracks.
    void moveElement(int from, int to);
    // Keeps only the current track (index 0), or empties the list when there is none.
    void clear();
    // Index 0 first (the callback sees the old order), then a uniform shuffle in place.
    void shuffle();

private:
    void _invalidateCurrIdx();
    void _insert(qsizetype position, const MusicItemList& list);

    Logger _logger{QStringLiteral("PlaybackQueue: ")};
    RandomEngine _engine;
};
