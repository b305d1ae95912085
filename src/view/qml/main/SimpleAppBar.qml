import QtQuick
import Corvane

// The 54-high bar of the drawers' pages: a leading close button and an optional title.
Rectangle {
    id: bar
    property string title: ""
    signal closeClicked()

    height: 54
    color: AppearanceState.bgColor

    BarIconButton {
        id: close
        objectName: "drawerCloseButton"
        anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
        iconName: "close"
        onClicked: bar.closeClicked()
    }

    Text {
        anchors { left: close.right; leftMargin: 8; right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
        text: bar.title
        textFormat: Text.PlainText
        color: AppearanceState.textColor
        font.family: Theme.font.family
        font.pixelSize: 20
        elide: Text.ElideRight
    }
}
