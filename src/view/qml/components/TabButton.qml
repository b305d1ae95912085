import QtQuick
import Corvane

// A tab of the source's tab bar: the thin icon of its name (or the same space empty) over the text.
ButtonBase {
    id: control
    objectName: "tabButton"
    property string iconName: ""
    property bool isChosen: false

    leftPadding: 12
    rightPadding: 12
    // 10 above and below, less where the bar gives the button less height.
    readonly property real _vertical: Math.max(0, Math.min(10, (height - contentItem.implicitHeight) / 2))
    topPadding: _vertical
    bottomPadding: _vertical
    implicitHeight: contentItem.implicitHeight + 20

    contentItem: Column {
        spacing: 2
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: control.iconName
            weight: Icons.Thin
            size: 22
            color: AppearanceState.primaryColor
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            objectName: "tabLabel"
            text: control.text
            textFormat: Text.PlainText
            font.family: control.font.family
            // 10.5 px, between whole pixel sizes.
            font.pointSize: Theme.pointSize(10.5)
            font.weight: Font.Normal
            color: AppearanceState.primaryColor
        }
    }

    background: Rectangle {
        radius: 4
        color: control.isChosen ? AppearanceState.chosenTabColor : AppearanceState.bgColorOrTransparent
        HoverOverlay { radius: parent.radius; visible: control.hovered }
    }
}
