import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"

// The tail of the log file, one plain-text line per row in the colour of its first colour code,
// in a box that starts at the bottom.
Rectangle {
    id: root
    objectName: "logText"
    color: AppearanceState.tint03
    radius: 8
    clip: true

    ListView {
        id: list
        objectName: "logList"
        anchors.fill: parent
        anchors.margins: 8
        model: SettingsPage.logLines
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        ScrollBar.vertical: ThemedScrollBar {}
        delegate: Text {
            objectName: "logLine"
            required property var model
            width: ListView.view.width - 10
            text: model.text
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            color: model.color.valid ? model.color : AppearanceState.textColor
            font: Theme.logFont
        }
        onCountChanged: Qt.callLater(positionViewAtEnd)
        Component.onCompleted: positionViewAtEnd()
    }
}
