import QtQuick
import Corvane
import "../inputs"

// One catalogue answer: the sort choice and the number of matches, a card per plugin of the page,
// then the page buttons. Every action goes back to the catalogue, which runs the next query.
Column {
    id: list
    objectName: "pluginsList"
    spacing: 12

    Row {
        spacing: 14
        SelectInput {
            objectName: "sortSelect"
            visible: PluginsCatalogue.sortElements.length > 0
            width: 220
            isSmall: true
            elements: PluginsCatalogue.sortElements
            initial: PluginsCatalogue.sortIdx
            onSelected: (value) => PluginsCatalogue.sortBy(value)
        }
        Text {
            objectName: "pluginsCount"
            anchors.verticalCenter: parent.verticalCenter
            text: PluginsCatalogue.countText
            textFormat: Text.PlainText
            color: AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 15
        }
    }

    Repeater {
        model: PluginsCatalogue.cards
        PluginCard { width: list.width }
    }

    Pagination { anchors.horizontalCenter: parent.horizontalCenter }
}
