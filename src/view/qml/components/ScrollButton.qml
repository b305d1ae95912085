import QtQuick
import Corvane

// A small framed arrow of a section header; disabled without an action.
ButtonBase {
    id: control
    objectName: "scrollButton"
    property int iconCodePoint: -1
    property color color: AppearanceState.primaryColor
    readonly property color _shown: enabled ? color : Theme.disabledColor

    implicitWidth: 32
    implicitHeight: 32
    padding: 0

    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            codePoint: control.iconCodePoint
            size: 14
            color: control._shown
        }
    }

    background: Rectangle {
        objectName: "scrollButtonFrame"
        radius: 4
        color: "transparent"
        border.width: 0.5
        border.color: control._shown
        HoverOverlay { radius: parent.radius; visible: control.hovered && control.enabled }
    }
}
