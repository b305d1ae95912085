#include "tarnel/freeform_helpers.h"

#include <QtEndian>

QByteArray withFreeformItemsFirst(QByteArray m4a) {
    for (qsizetype name = m4a.indexOf("ilst"); name >= 4; name = m4a.indexOf("ilst", name + 4)) {
        const qsizetype end = name - 4 + qFromBigEndian<quint32>(m4a.constData() + name - 4);
        QByteArray freeform, others;
        for (qsizetype at = name + 4; at + 8 <= end;) {
            const qsizetype size = qFromBigEndian<quint32>(m4a.constData() + at);
            (m4a.mid(at + 4, 4) == "----" ? freeform : others) += m4a.mid(at, size);
            at += size;
        }
        if (!freeform.isEmpty()) return m4a.replace(name + 4, end - name - 4, freeform + others);
    }
    return {};
}
