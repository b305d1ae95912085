import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"

// The autoplay choice under the queue: a toggle button opening the menu of the sources that can
// add tracks by themselves, and the chosen one's name.
Item {
    id: tile
    objectName: "autoplayTile"

    readonly property var _entries: AppState.autoplayEntries
    readonly property string _current: AppState.autoplayCurrent
    function _titleOf(id) {
        for (const e of _entries) if (e.id === id) return e.title
        return ""
    }

    Row {
        anchors { left: parent.left; leftMargin: 16; right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
        spacing: 14

        Button {
            id: toggle
            objectName: "autoplayToggle"
            focusPolicy: Qt.NoFocus
            padding: 8
            contentItem: Icon {
                codePoint: tile._current === "-" ? 0xe674 : 0xe676  // toggle left / right
                weight: Icons.Thin
                size: 20
                color: AppearanceState.primaryColor
            }
            background: Rectangle {
                radius: 12
                color: toggle.hovered ? AppearanceState.hoverColor : "transparent"
                border.width: 1
                border.color: AppearanceState.tint10
            }
            onClicked: menu.visible ? menu.close() : menu.open()

            Menu {
                id: menu
                objectName: "autoplayMenu"
                y: -height
                background: Rectangle { implicitWidth: 200; color: AppearanceState.tint08; radius: 4 }
                Repeater {
                    model: tile._entries
                    MenuItem {
                        required property var modelData
                        height: 32
                        leftPadding: 12
                        rightPadding: 12
                        focusPolicy: Qt.NoFocus
                        contentItem: Text {
                            text: modelData.title
                            textFormat: Text.PlainText
                            color: AppearanceState.textColor
                            font.family: Theme.font.family
                            font.pixelSize: 14
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle { color: parent.hovered ? AppearanceState.hoverColor : "transparent" }
                        onTriggered: AppState.setAutoplay(modelData.id)
                    }
                }
            }
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: Theme.lang.Autoplay + ": " + tile._titleOf(tile._current)
            textFormat: Text.PlainText
            color: AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 14
            elide: Text.ElideRight
        }
    }
}
