import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"

// The errors of the last run, in their order, in a box of 0.55 of the window's height.
Column {
    id: root
    objectName: "errorsDuringSyncing"
    property var errors: []
    property real windowHeight: 800
    spacing: 8

    Text {
        text: Theme.lang.Errors
        textFormat: Text.PlainText
        color: AppearanceState.accentColor
        font.family: Theme.font.family
        font.pixelSize: 18
    }
    ListView {
        objectName: "syncErrorsList"
        width: root.width
        height: root.windowHeight * 0.55
        clip: true
        model: root.errors
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ThemedScrollBar {}
        delegate: Text {
            required property string modelData
            objectName: "syncErrorLine"
            width: ListView.view.width - 10
            text: modelData
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            lineHeight: 1.4
            color: AppearanceState.textColor
            font.family: Theme.font.family
            // 14.5 px, between whole pixel sizes.
            font.pointSize: Theme.pointSize(14.5)
        }
    }
}
