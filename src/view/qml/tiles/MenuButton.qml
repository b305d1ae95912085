import QtQuick
import Corvane
import "../components"

// The three-dots button of a tile; disabled without a secondary action.
Item {
    id: button
    objectName: "menuButton"
    signal pressed()
    implicitWidth: 24
    implicitHeight: 44
    Icon {
        anchors.centerIn: parent
        codePoint: 57864
        size: 20
        color: button.enabled ? AppearanceState.textColor : Theme.disabledColor
    }
    MouseArea {
        anchors.fill: parent
        enabled: button.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: button.pressed()
    }
}
