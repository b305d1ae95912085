import QtQuick
import QtQuick.Layouts
import Corvane
import "../components"

// One row per remappable action: its label, its key chips (a tap changes a key, the cross removes
// it) and a button that adds one. Lines separate the rows and the two columns; no outer frame.
Column {
    id: root
    objectName: "keyBindingsTable"
    readonly property real actionWidth: Math.min(260, width * 0.35)
    readonly property color lineColor: AppearanceState.subtitleColor

    Row {
        width: root.width
        Text {
            width: root.actionWidth
            padding: 10
            text: Theme.lang.Action
            textFormat: Text.PlainText
            color: AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 15
            font.weight: Font.Medium
        }
        Rectangle { width: 1.5; height: parent.height; color: root.lineColor }
        Text {
            padding: 10
            text: Theme.lang.Keys
            textFormat: Text.PlainText
            color: AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 15
            font.weight: Font.Medium
        }
    }

    Repeater {
        model: KeyBindings
        delegate: Column {
            id: row
            objectName: "keyBindingRow_" + action
            required property string action
            required property string label
            required property var keys
            width: root.width

            Rectangle { width: root.width; height: 1.5; color: root.lineColor }
            Row {
                width: root.width
                Text {
                    objectName: "keyBindingLabel"
                    width: root.actionWidth
                    anchors.verticalCenter: parent.verticalCenter
                    padding: 10
                    text: row.label
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: AppearanceState.textColor
                    font.family: Theme.font.family
                    font.pixelSize: 14
                }
                Rectangle { width: 1.5; height: Math.max(chips.height, 48); color: root.lineColor }
                Item {
                    width: root.width - root.actionWidth - 1.5
                    height: Math.max(chips.height, 48)
                    Flow {
                        id: chips
                        x: 6
                        width: parent.width - add.width - 20
                        anchors.verticalCenter: parent.verticalCenter
                        topPadding: 6
                        bottomPadding: 6
                        spacing: 0
                        Repeater {
                            model: row.keys
                            delegate: Item {
                                required property string modelData
                                width: chip.width + 8
                                height: chip.height + 8
                                KeyMappingButton {
                                    id: chip
                                    x: 4
                                    y: 4
                                    text: modelData
                                    onClicked: KeyBindings.change(row.action, modelData)
                                    onDeleteClicked: KeyBindings.remove(row.action, modelData)
                                }
                            }
                        }
                    }
                    ButtonBase {
                        id: add
                        objectName: "addKeyButton"
                        width: 32
                        height: 32
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        onClicked: KeyBindings.add(row.action)
                        contentItem: Item {
                            Icon {
                                anchors.centerIn: parent
                                name: "plus"
                                size: 16
                                color: AppearanceState.textColor
                            }
                        }
                        background: Rectangle {
                            radius: 6
                            color: AppearanceState.tint04
                            HoverOverlay { radius: parent.radius; visible: add.hovered }
                        }
                    }
                }
            }
        }
    }
}
