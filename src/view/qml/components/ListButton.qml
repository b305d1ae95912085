import QtQuick
import Corvane

// A full-width row: icon, text and an optional trailing part, 25 from the sides and centred in the
// row's height (the sidebar's rows are 58 high); the keyboard-focused row is tinted.
ButtonBase {
    id: control
    objectName: "listButton"
    property int iconCodePoint: -1
    property int iconWeight: Icons.Regular
    property bool isFocused: false
    property Component trailing: null

    leftPadding: 25
    rightPadding: 25
    topPadding: 0
    bottomPadding: 0
    implicitHeight: 58

    contentItem: Item {
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            spacing: 0
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.iconCodePoint >= 0
                codePoint: control.iconCodePoint
                weight: control.iconWeight
                size: 20
                color: AppearanceState.textColor
            }
            Text {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(0, row.width - x - trailingLoader.width)
                // Three spaces after the icon.
                text: (control.iconCodePoint >= 0 ? "   " : "") + control.text
                textFormat: Text.PlainText
                font: control.font
                color: AppearanceState.textColor
                elide: Text.ElideRight
            }
            Loader {
                id: trailingLoader
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: control.trailing
            }
        }
    }

    background: Rectangle {
        color: control.isFocused ? AppearanceState.focusColor : "transparent"
        HoverOverlay { visible: control.hovered }
    }
}
