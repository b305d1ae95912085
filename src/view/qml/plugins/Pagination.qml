import QtQuick
import Corvane

// The page buttons of the catalogue answer.
Row {
    objectName: "pagination"
    spacing: 4
    Repeater {
        model: PluginsCatalogue.pagination
        PageBox {
            required property var modelData
            text: modelData.text
            selected: modelData.selected
            target: modelData.target
        }
    }
}
