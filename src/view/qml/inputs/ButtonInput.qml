import QtQuick
import Corvane
import "../components"

// One standard button.
Row {
    id: root
    objectName: "buttonInput"
    property string text: ""
    signal pressed()
    StandardButton {
        text: root.text
        onClicked: root.pressed()
    }
}
