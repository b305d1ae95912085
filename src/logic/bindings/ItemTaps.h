#pragma once

#include "logic/Item.h"
#include "logic/MusicItem.h"

#include <QCoroTask>

// What the keys ask of the item tap handlers: the same entry points a tap or a secondary click
// on a row uses. The tap handlers implement it; each call may finish later.
class ItemTaps {
public:
    virtual ~ItemTaps() = default;

    // The entry at `index` of the section with that id on the current music page was chosen.
    virtual QCoro::Task<> onItemTapHandler(int index, int sectionId) = 0;
    // Shows the action list of one entry; `index` is -1 for an entry without a position,
    // `sectionIndex` 0 for the track list, -1 for the queue and the current track.
    virtual QCoro::Task<> showItemDialog(int index, ItemPtr item, int sectionIndex) = 0;
    // The action list of the current track.
    virtual QCoro::Task<> showCurrItemDialog(MusicItemPtr track) = 0;
};
