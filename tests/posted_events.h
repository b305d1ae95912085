#pragma once

#include <QCoreApplication>
#include <QTest>

#include <memory>

// Waits until the events posted to this thread so far have been delivered: a queued call posted
// now runs after them. A check that something did not happen then also covers what was on its way.
inline bool postedEventsDelivered(int limitMs = 10'000) {
    const auto delivered = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [delivered] { *delivered = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&delivered] { return *delivered; }, limitMs);
}
