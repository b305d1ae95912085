#pragma once

#include <QByteArray>

// The M4A file with the freeform items ("----") of its item list moved before the other items, as
// some taggers order them; no size changes. Empty when the file holds no freeform item.
QByteArray withFreeformItemsFirst(QByteArray m4a);
