#include "view/hoverTargets.h"

#include <QList>
#include <QPointingDevice>
#include <QQuickWindow>

QT_BEGIN_NAMESPACE
// Qt Quick's own class (its private header qquickpointerhandler_p_p.h, which Debian ships apart):
// the library exports this accessor of the per-device list; nothing else of the class is used.
class QQuickPointerHandlerPrivate {
public:
    static QList<QObject*>& deviceDeliveryTargets(const QInputDevice* device);
};
QT_END_NAMESPACE

namespace {
// The device of the synthetic hover events that Qt Quick delivers in a frame.
QList<QObject*>& mouseTargets() {
    return QQuickPointerHandlerPrivate::deviceDeliveryTargets(QPointingDevice::primaryPointingDevice());
}
} // namespace

// afterAnimating comes on this thread in every frame, after that frame's hover delivery and
// never inside an event's delivery.
void emptyHoverTargetsEachFrame(QQuickWindow& window) {
    QObject::connect(&window, &QQuickWindow::afterAnimating, &window, [] { mouseTargets().clear(); });
}
