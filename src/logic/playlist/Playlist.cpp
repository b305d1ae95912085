/*
 * Passes a valid index through unchanged, so callers can nest the check inside list calls.
 */
#include "logic/playlist/Playlist.h"

#include <stdexcept>
#include <string>

qsizetype Playlist::checked(qsizetype index, qsizetype size) {
    if (index < 0 || index >= size)
        throw std::out_of_range("Playlist: no item at " + std::to_string(index) + " of " + std::to_string(size));
    return index;
}
