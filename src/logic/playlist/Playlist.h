#pragma once

#include "logic/Item.h"

// A playlist being edited or saved. Indices outside the list throw std::out_of_range.
struct Playlist {
    QString title;
    ItemList itemlist;

    const ItemPtr& operator[](qsizetype index) const { return itemlist.at(checked(index, itemlist.size())); }
    void addItemList(const ItemList& list) { itemlist << list; }
    void deleteItem(qsizetype index) { itemlist.removeAt(checked(index, itemlist.size())); }
    // `to` is already the final index (the caller has corrected a drop position).
    void moveItem(qsizetype from, qsizetype to) {
        itemlist.move(checked(from, itemlist.size()), checked(to, itemlist.size()));
    }

private:
    static qsizetype checked(qsizetype index, qsizetype size);
};
