#pragma once

#include <functional>

class MusicItem;
class Source;

// The collaborators that the composition root links a playback controller with once they exist;
// each must outlive its link.

// The application's sources by id.
class SourceLookup {
public:
    virtual ~SourceLookup() = default;
    // The source whose id is the track's sourceId; throws AppException for an id no source has.
    virtual Source& getSourceByMi(const MusicItem& track) = 0;
};

// Where the real length of a file track goes once playing it told it.
class DurationCache {
public:
    virtual ~DurationCache() = default;
    // Stores the track's length in the tag cache of its folder; answers whether a write of it was
    // scheduled. `written` then hears, later on this thread, whether that write reached the file.
    virtual bool updateCachedInfoMiDuration(const MusicItem& track, std::function<void(bool written)> written) = 0;
};
