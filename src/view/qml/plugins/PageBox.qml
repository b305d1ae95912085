import QtQuick
import Corvane

// One page button; one without a target ("...") does nothing.
Text {
    id: box
    objectName: "pageBox"
    property bool selected: false
    property int target: -1
    leftPadding: 8
    rightPadding: 8
    topPadding: 6
    bottomPadding: 6
    textFormat: Text.PlainText
    color: selected ? AppearanceState.primaryColor : AppearanceState.textColor
    font.family: Theme.font.family
    font.pixelSize: 16
    font.bold: selected

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: if (box.target >= 0) PluginsCatalogue.goToPage(box.target)
    }
}
