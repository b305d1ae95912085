import QtQuick
import Corvane

// A 9-wide strip with a 1-wide line in its middle; horizontal drags over the whole strip report
// each step's movement and the end.
Item {
    id: sep
    objectName: "resizeableSeparator"
    property color color: AppearanceState.separatorColor
    signal dragUpdate(real dx)
    signal dragEnd()

    implicitWidth: 9

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 1
        height: parent.height
        color: sep.color
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.SizeHorCursor
        preventStealing: true
        property real _lastX: 0
        property bool _dragging: false
        onPressed: mouse => { _lastX = mapToItem(null, mouse.x, 0).x; _dragging = true }
        onPositionChanged: mouse => {
            if (!_dragging) return
            const x = mapToItem(null, mouse.x, 0).x
            const dx = x - _lastX
            _lastX = x
            if (dx !== 0) sep.dragUpdate(dx)
        }
        onReleased: {
            _dragging = false
            MainLayout.logView("endDetails: x=" + _lastX)
            sep.dragEnd()
        }
        onCanceled: _dragging = false
    }
}
