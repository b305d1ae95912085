import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"

// The catalogue's search field: the server's suggestions for the typed text below it; Enter or a
// suggestion runs the search.
Item {
    id: root
    objectName: "pluginsSearchField"
    implicitHeight: 42
    property var _disabledBindings: []

    function submit(text) {
        PluginsCatalogue.clearSuggestions()
        PluginsCatalogue.submitSearch(text)
    }

    TextField {
        id: input
        objectName: "pluginsSearchInput"
        anchors.fill: parent
        leftPadding: 38
        placeholderText: Theme.lang.Search
        placeholderTextColor: AppearanceState.subtitleColor
        color: AppearanceState.textColor
        selectByMouse: true
        font.family: Theme.font.family
        font.pixelSize: 15
        Component.onCompleted: text = PluginsCatalogue.search
        onTextEdited: PluginsCatalogue.typed(text)
        onAccepted: root.submit(text)
        // Typing never fires the key bindings.
        onActiveFocusChanged: {
            if (activeFocus) {
                root._disabledBindings = Dialogs.disableBindings()
            } else {
                Dialogs.enableBindings(root._disabledBindings)
                root._disabledBindings = []
            }
        }
        Component.onDestruction: if (root._disabledBindings.length > 0) Dialogs.enableBindings(root._disabledBindings)
        background: Rectangle {
            radius: 21
            color: AppearanceState.tint04
            border.width: input.activeFocus ? 2 : 1
            border.color: input.activeFocus ? AppearanceState.primaryColor : AppearanceState.tint15
        }
    }
    Icon {
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        codePoint: Icons.glyphs.magnifying_glass
        size: 18
        color: AppearanceState.subtitleColor
    }

    Popup {
        id: suggestions
        objectName: "pluginsSuggestions"
        y: root.height + 4
        width: root.width
        padding: 4
        visible: input.activeFocus && PluginsCatalogue.suggestions.length > 0
        closePolicy: Popup.CloseOnEscape
        background: Rectangle {
            radius: 8
            color: AppearanceState.tint06
            border.width: 1
            border.color: AppearanceState.tint15
        }
        contentItem: Column {
            Repeater {
                model: PluginsCatalogue.suggestions
                Rectangle {
                    required property string modelData
                    objectName: "pluginsSuggestion"
                    width: suggestions.width - 8
                    height: 38
                    radius: 6
                    color: pick.containsMouse ? AppearanceState.tint10 : "transparent"
                    Icon {
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        codePoint: Icons.glyphs.magnifying_glass
                        size: 16
                        color: AppearanceState.subtitleColor
                    }
                    Text {
                        x: 34
                        width: parent.width - 40
                        anchors.verticalCenter: parent.verticalCenter
                        text: parent.modelData
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: AppearanceState.textColor
                        font.family: Theme.font.family
                        font.pixelSize: 15
                    }
                    MouseArea {
                        id: pick
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            input.text = parent.modelData
                            root.submit(parent.modelData)
                        }
                    }
                }
            }
        }
    }
}
