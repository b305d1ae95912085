import QtQuick
import Corvane

// A key string as a chip: the text edits the key, the cross deletes it.
Rectangle {
    id: chip
    objectName: "keyMappingButton"
    property string text: ""
    signal clicked()
    signal deleteClicked()

    implicitWidth: row.implicitWidth
    implicitHeight: 32
    radius: 5
    color: Theme.chipColor

    Row {
        id: row
        height: parent.height

        ButtonBase {
            id: keyText
            objectName: "keyMappingText"
            height: parent.height
            leftPadding: 12
            rightPadding: 12
            text: chip.text
            onClicked: chip.clicked()
            contentItem: Text {
                text: keyText.text
                textFormat: Text.PlainText
                font: keyText.font
                color: AppearanceState.textColor
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                radius: 5
                color: Theme.chipColor
                HoverOverlay { radius: parent.radius; visible: keyText.hovered }
            }
        }

        ButtonBase {
            id: cross
            objectName: "keyMappingDelete"
            height: parent.height
            width: parent.height
            onClicked: chip.deleteClicked()
            contentItem: Item {
                Icon {
                    anchors.centerIn: parent
                    codePoint: Icons.glyphs.close
                    weight: Icons.Thin
                    size: 14
                    color: AppearanceState.textColor
                }
            }
            background: Rectangle {
                radius: 5
                color: Theme.chipCrossColor
                HoverOverlay { radius: parent.radius; visible: cross.hovered }
            }
        }
    }
}
