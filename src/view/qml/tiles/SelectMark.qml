import QtQuick
import Corvane
import "../components"

// The selection checkbox of a tile: it shows `checked` and asks for a toggle, never flipping
// by itself, so it follows the selection when the list redraws.
Rectangle {
    id: mark
    objectName: "selectMark"
    property bool checked: false
    signal toggleRequested()
    width: 20
    height: 20
    radius: 4
    color: checked ? AppearanceState.primaryColor : "transparent"
    border.width: 2
    border.color: checked ? AppearanceState.primaryColor : AppearanceState.tint40
    Icon {
        anchors.centerIn: parent
        visible: mark.checked
        codePoint: Icons.glyphs.check !== undefined ? Icons.glyphs.check : -1
        size: 14
        weight: Icons.Bold
        color: AppearanceState.bgColor
    }
    MouseArea {
        anchors { fill: parent; margins: -8 }
        cursorShape: Qt.PointingHandCursor
        onClicked: mark.toggleRequested()
    }
}
