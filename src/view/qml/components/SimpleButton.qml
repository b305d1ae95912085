import QtQuick
import Corvane

// An optional icon and a text on the background colour, in a thin frame.
ButtonBase {
    id: control
    objectName: "simpleButton"
    property int iconCodePoint: -1

    leftPadding: 14
    rightPadding: 14
    topPadding: 15
    bottomPadding: 15

    contentItem: Row {
        spacing: 8
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            visible: control.iconCodePoint >= 0
            codePoint: control.iconCodePoint
            size: 18
            color: AppearanceState.textColor
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: AppearanceState.textColor
        }
    }

    background: Rectangle {
        radius: 6
        color: AppearanceState.bgColor
        border.width: 1
        border.color: AppearanceState.inactiveTrackColor
        HoverOverlay { radius: parent.radius; visible: control.hovered }
    }
}
