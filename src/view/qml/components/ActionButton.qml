import QtQuick
import Corvane

// A row of an action menu: icon and text, left aligned, in the theme's tertiary colour (the
// accent); the keyboard-focused row is tinted.
ButtonBase {
    id: control
    objectName: "actionButton"
    property int iconCodePoint: -1
    property bool isFocused: false
    readonly property color contentColor: AppearanceState.accentColor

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
            color: control.contentColor
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: control.contentColor
        }
    }

    background: Rectangle {
        radius: 4
        color: control.isFocused ? AppearanceState.focusColor : "transparent"
        HoverOverlay { visible: control.hovered; radius: 4 }
    }
}
