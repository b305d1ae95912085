import QtQuick
import Corvane
import "../menus"

// The open action list at the pointer (tapX, tapY in window coordinates). It opens upwards when
// it would pass the bottom, stays inside the window on the right, and scrolls when even the
// window's height is too little. It shows no keyboard focus.
Item {
    id: menu
    objectName: "actionsContextMenu"
    property int routeId
    property real tapX: 0
    property real tapY: 0

    anchors.fill: parent

    // The estimated height decides the direction: 35 px per entry.
    readonly property real estimatedHeight: 35 * ActionsList.count
    readonly property real wantedTop: tapY + estimatedHeight + 8 > height ? tapY - estimatedHeight : tapY

    Rectangle {
        // A soft shadow outside the box.
        x: box.x - 4
        y: box.y - 2
        width: box.width + 8
        height: box.height + 10
        radius: box.radius + 4
        color: Qt.rgba(0, 0, 0, 0x20 / 255)
    }

    Rectangle {
        id: box
        objectName: "actionsMenuBox"
        width: Math.min(rows.widestRow + 2, menu.width)
        height: Math.min(rows.contentHeight + 16, menu.height)
        x: Math.max(0, Math.min(menu.tapX, menu.width - width))
        y: Math.max(0, Math.min(menu.wantedTop, menu.height - height))
        radius: 5
        color: Theme.menuColor
        border.width: 1
        border.color: AppearanceState.tint07

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: (wheel) => wheel.accepted = false
        }

        ActionRows {
            id: rows
            anchors.fill: parent
            anchors.topMargin: 8
            anchors.bottomMargin: 8
            anchors.leftMargin: 1
            anchors.rightMargin: 1
            showsFocus: false
        }
    }
}
