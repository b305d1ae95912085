import QtQuick
import Corvane

// A filled pill.
ButtonBase {
    id: control
    objectName: "standardButton"
    property color textColor: AppearanceState.primaryColor

    leftPadding: 14
    rightPadding: 14
    topPadding: 15
    bottomPadding: 15

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.textColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: 18
        color: AppearanceState.buttonColor
        HoverOverlay { radius: parent.radius; visible: control.hovered }
    }
}
