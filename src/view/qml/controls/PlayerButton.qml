import QtQuick
import Corvane
import "../components"

// An icon button of the player bars: a glyph in an ink area with 4 px corners.
ButtonBase {
    id: control
    property int iconCodePoint: -1
    property int weight: Icons.Light
    property real iconSize: 26
    property color color: AppearanceState.textColor
    property color disabledColor: Theme.disabledColor

    implicitWidth: Math.max(40, iconSize + 14)
    implicitHeight: implicitWidth
    padding: 0

    contentItem: Item {
        Icon {
            objectName: "playerButtonIcon"
            anchors.centerIn: parent
            codePoint: control.iconCodePoint
            weight: control.weight
            size: control.iconSize
            color: control.enabled ? control.color : control.disabledColor
        }
    }

    background: Rectangle {
        radius: 4
        color: "transparent"
        HoverOverlay { radius: parent.radius; visible: control.hovered && control.enabled }
    }
}
