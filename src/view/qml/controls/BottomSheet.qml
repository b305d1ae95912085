import QtQuick
import Corvane

// A draggable bottom sheet over a SheetController: its height is the controller's size of the
// available height. A drag moves it and snaps it to an end when let go; a tap that no child takes
// is reported with where it landed.
Item {
    id: sheet
    objectName: "bottomSheet"
    required property QtObject controller
    property real availableHeight: parent ? parent.height : 0
    default property alias content: body.data
    signal tapped(real x, real y)

    anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
    height: controller.size * availableHeight
    clip: true

    MouseArea {
        id: drag
        objectName: "bottomSheetDrag"
        anchors.fill: parent
        preventStealing: true
        property real startY: 0
        property real startSize: 0
        property bool moved: false
        property real lastY: 0
        property double lastTime: 0
        property real velocity: 0
        onPressed: mouse => {
            const y = mapToItem(null, mouse.x, mouse.y).y
            startY = y
            lastY = y
            lastTime = Date.now()
            startSize = sheet.controller.size
            moved = false
            velocity = 0
        }
        onPositionChanged: mouse => {
            const y = mapToItem(null, mouse.x, mouse.y).y
            if (!moved && Math.abs(y - startY) < 8) return
            moved = true
            const now = Date.now()
            if (now > lastTime && sheet.availableHeight > 0)
                velocity = (lastY - y) / sheet.availableHeight / ((now - lastTime) / 1000)
            lastY = y
            lastTime = now
            if (sheet.availableHeight > 0)
                sheet.controller.dragTo(startSize + (startY - y) / sheet.availableHeight)
        }
        onReleased: mouse => {
            if (moved) sheet.controller.snap(velocity)
            else sheet.tapped(mouse.x, mouse.y)
        }
    }

    Item {
        id: body
        objectName: "bottomSheetBody"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: sheet.availableHeight
    }
}
