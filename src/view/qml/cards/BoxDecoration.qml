import QtQuick
import Corvane

// The card of the management pages: a faint fill that turns translucent over a wallpaper, a
// one-pixel border and corners of 12. Its content goes in `content`, padded by `padding`.
Rectangle {
    id: card
    objectName: "boxDecoration"
    default property alias content: column.data
    property real padding: 16
    readonly property color _fill: AppearanceState.tint03

    implicitHeight: column.implicitHeight + 2 * padding
    color: Qt.rgba(_fill.r, _fill.g, _fill.b, AppearanceState.overBgAlpha / 255)
    border.width: 1
    border.color: AppearanceState.tint07
    radius: 12

    Column {
        id: column
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
    }
}
