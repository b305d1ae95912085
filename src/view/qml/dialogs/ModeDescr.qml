import QtQuick
import Corvane

// One mode explained: its name, what it does and a short animation of it in a white box.
Column {
    id: root
    objectName: "modeDescr"
    property string title: ""
    property string description: ""
    property string gifPath: ""
    spacing: 0

    Text {
        font.family: Theme.font.family
        width: root.width
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: AppearanceState.primaryColor
        font.pixelSize: 16
        font.weight: 700
    }
    Text {
        font.family: Theme.font.family
        width: root.width
        text: root.description
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: AppearanceState.subtitleColor
        font.pixelSize: 14
    }
    Item { width: 1; height: 10 }
    Rectangle {
        width: 300
        height: animation.height + 16
        radius: 6
        color: "white"
        AnimatedImage {
            id: animation
            objectName: "modeAnimation"
            x: 8
            y: 8
            width: 284
            height: implicitWidth > 0 ? 284 * implicitHeight / implicitWidth : 120
            fillMode: Image.PreserveAspectFit
            source: "qrc:/" + root.gifPath
        }
    }
    Item { width: 1; height: 10 }
}
