import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Corvane
import "../components"

// The frame of the two mode explanations: no title, three entries in a scrolling column.
AlertDialog {
    id: dialog
    property var entries: []
    contentPadding: 0
    contentWidth: Math.min(width - 40, 300 + 80 + 20)

    Flickable {
        id: flick
        implicitHeight: Math.min(column.implicitHeight + 50, dialog.maxPanelHeight)
        Layout.fillWidth: true
        Layout.preferredHeight: implicitHeight
        contentHeight: column.implicitHeight + 50
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ThemedScrollBar {}
        Column {
            id: column
            x: 40
            y: 25
            width: flick.width - 80
            spacing: 20
            Repeater {
                model: dialog.entries
                ModeDescr {
                    required property var modelData
                    width: column.width
                    title: modelData.title
                    description: modelData.description
                    gifPath: modelData.gifPath
                }
            }
        }
    }
}
