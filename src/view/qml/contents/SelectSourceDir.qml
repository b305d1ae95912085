import QtQuick
import Corvane
import "../components"

// The card that asks for a music folder; the card and its button both open the folder picker.
Rectangle {
    objectName: "selectSourceDir"
    width: 330
    height: column.implicitHeight + 56
    radius: 12
    color: "transparent"
    border.width: 1
    border.color: AppearanceState.tint07

    Component.onCompleted: ContentsState.logBuild("SelectSourceDir", true)

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        hoverEnabled: true
        onClicked: WindowHost.chooseMusicDir()
        HoverOverlay { radius: 12; visible: parent.containsMouse }
    }

    Column {
        id: column
        anchors { fill: parent; margins: 28 }
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            codePoint: 57942
            weight: Icons.Thin
            size: 30
        }
        Item { width: 1; height: 5 }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 250
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: Theme.lang.Select_the_music_folder
            textFormat: Text.PlainText
            color: AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 16
        }
        Item { width: 1; height: 12 }
        StandardButton {
            objectName: "chooseButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: Theme.lang.Choose
            onClicked: WindowHost.chooseMusicDir()
        }
    }
}
