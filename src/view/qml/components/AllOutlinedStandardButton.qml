import QtQuick
import Corvane

// An outlined pill holding only an icon.
ButtonBase {
    id: control
    objectName: "allOutlinedStandardButton"
    property int iconCodePoint: -1
    property int iconWeight: Icons.Regular

    leftPadding: 14
    rightPadding: 14
    topPadding: 15
    bottomPadding: 15

    contentItem: Item {
        implicitWidth: 20
        implicitHeight: 20
        Icon {
            anchors.centerIn: parent
            codePoint: control.iconCodePoint
            weight: control.iconWeight
            size: 20
            color: AppearanceState.primaryColor
        }
    }

    background: Rectangle {
        radius: 18
        color: "transparent"
        border.width: 1
        border.color: AppearanceState.primaryColor
        HoverOverlay { radius: parent.radius; visible: control.hovered }
    }
}
