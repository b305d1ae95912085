#pragma once

#include <QByteArray>

// The M4A file with the items named `name` (freeform items "----", a store's "xid ") of its item
// list moved before the other items, as some taggers order them; no size changes. Empty when the
// file holds no such item.
QByteArray withItemsFirst(QByteArray m4a, const QByteArray& name);
