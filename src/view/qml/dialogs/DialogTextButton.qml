import QtQuick
import Corvane
import "../components"

// A dialog's text button: the label in the primary colour on a hover overlay, no frame.
ButtonBase {
    id: control
    objectName: "dialogTextButton"
    property color textColor: AppearanceState.primaryColor
    property int iconCodePoint: -1

    leftPadding: 12
    rightPadding: 12
    topPadding: 10
    bottomPadding: 10

    contentItem: Row {
        spacing: 8
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            visible: control.iconCodePoint >= 0
            codePoint: control.iconCodePoint
            size: 18
            color: control.textColor
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: control.textColor
        }
    }

    background: Rectangle {
        radius: 18
        color: "transparent"
        HoverOverlay { radius: parent.radius; visible: control.hovered }
    }
}
