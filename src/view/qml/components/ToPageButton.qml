import QtQuick
import Corvane

// A text with a trailing right arrow: a move to another page.
ButtonBase {
    id: control
    objectName: "toPageButton"

    leftPadding: 14
    rightPadding: 14
    topPadding: 16
    bottomPadding: 16
    font.pixelSize: 14

    contentItem: Row {
        spacing: 8
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: AppearanceState.textColor
        }
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            codePoint: Icons.glyphs.arrow_right
            weight: Icons.Regular
            size: 16
            color: AppearanceState.textColor
        }
    }

    background: Rectangle {
        radius: 4
        color: "transparent"
        border.width: 0.8
        border.color: AppearanceState.primaryColor
        HoverOverlay { radius: parent.radius; visible: control.hovered }
    }
}
