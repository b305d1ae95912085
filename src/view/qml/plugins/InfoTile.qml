import QtQuick
import Corvane

// One detail line: the label, a colon, then the value, wrapping as needed.
Item {
    id: tile
    objectName: "infoTile"
    property string label: ""
    property string value: ""
    implicitHeight: Math.max(labelText.implicitHeight, valueText.implicitHeight)

    SelectableText {
        id: labelText
        objectName: "infoTileLabel"
        wrapMode: TextEdit.NoWrap
        text: tile.label + ":"
        font.pixelSize: 15
        font.weight: Font.DemiBold
    }
    SelectableText {
        id: valueText
        objectName: "infoTileValue"
        x: labelText.implicitWidth + 6
        width: Math.max(0, tile.width - x)
        text: tile.value
        font.pixelSize: 15
    }
}
