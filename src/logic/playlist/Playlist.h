#pragma once

#include "logic/Item.h"

// A playlist being edited or saved.
struct Playlist {
    QString title;
    ItemList itemlist;
};
