import QtQuick
import Corvane

// A palette's swatch: five filled circles one over the other, largest first, so the text colour
// shows as a thin outer ring. A tap takes the palette.
Item {
    id: root
    objectName: "pallete"
    // A map from role name to colour.
    property var themeColors: ({})
    signal tapped()

    width: 45 + 16
    height: 60

    Repeater {
        model: [["text", 45], ["bg", 42.75], ["subtitle", 29.25], ["primary", 22.5], ["accent", 11.25]]
        Rectangle {
            required property var modelData
            anchors.centerIn: parent
            width: modelData[1]
            height: width
            radius: width / 2
            color: root.themeColors[modelData[0]] ?? "transparent"
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.tapped()
    }
}
