/*
 * Finds the item list by searching for its name, then partitions the items in one pass, keeping
 * the relative order within each group.
 */
#include "tarnel/freeform_helpers.h"

#include <QtEndian>

QByteArray withItemsFirst(QByteArray m4a, const QByteArray& name) {
    for (qsizetype list = m4a.indexOf("ilst"); list >= 4; list = m4a.indexOf("ilst", list + 4)) {
        const qsizetype end = list - 4 + qFromBigEndian<quint32>(m4a.constData() + list - 4);
        QByteArray named, others;
        for (qsizetype at = list + 4; at + 8 <= end;) {
            const qsizetype size = qFromBigEndian<quint32>(m4a.constData() + at);
            (m4a.mid(at + 4, 4) == name ? named : others) += m4a.mid(at, size);
            at += size;
        }
        // A match without the named item changes nothing; the search moves on.
        if (!named.isEmpty()) return m4a.replace(list + 4, end - list - 4, named + others);
    }
    return {};
}
