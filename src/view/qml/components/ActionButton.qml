import QtQuick
import Corvane

// A row of an action menu: icon and text, left aligned; the keyboard-focused row is tinted.
ButtonBase {
    id: control
    objectName: "actionButton"
    property int iconCodePoint: -1
    property bool isFocused: false

    leftPadding: 16
    rightPadding: 16
    topPadding: 8
    bottomPadding: 8
    implicitHeight: 35

    contentItem: Row {
        spacing: 12
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            codePoint: control.iconCodePoint
            weight: Icons.Thin
            size: 20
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
        color: control.isFocused ? AppearanceState.focusColor : "transparent"
        HoverOverlay { visible: control.hovered }
    }
}
