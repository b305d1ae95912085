import QtQuick
import Corvane

// An underlined white text.
ButtonBase {
    id: control
    objectName: "linkButton"
    padding: 0
    font.underline: true

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: "white"
    }

    background: Item {}
}
