import QtQuick
import Corvane

// A label inside a setting card.
Text {
    width: parent ? parent.width : 0
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    maximumLineCount: 2
    elide: Text.ElideRight
    color: AppearanceState.textColor
    font.family: Theme.font.family
    font.pixelSize: 15
}
