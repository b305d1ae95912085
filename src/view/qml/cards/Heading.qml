import QtQuick
import Corvane

// A section heading of the management pages.
Text {
    objectName: "heading"
    leftPadding: 14
    topPadding: 18
    bottomPadding: 8
    textFormat: Text.PlainText
    color: AppearanceState.textColor
    font.family: Theme.font.family
    font.pixelSize: 16
    elide: Text.ElideRight
}
