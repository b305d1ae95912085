import QtQuick
import Corvane
import "../components"

// A round-cornered icon button of the selection bar: the glyph by code point, an optional border.
ButtonBase {
    id: control
    property int iconCodePoint: -1
    property int iconWeight: Icons.Thin
    property real iconSize: 20
    property bool bordered: false

    padding: bordered ? 4 : 0
    implicitWidth: iconSize + leftPadding + rightPadding
    implicitHeight: iconSize + topPadding + bottomPadding

    contentItem: Icon {
        codePoint: control.iconCodePoint
        weight: control.iconWeight
        size: control.iconSize
        color: AppearanceState.textColor
    }

    background: Rectangle {
        radius: 6
        color: "transparent"
        border.width: control.bordered ? 1 : 0
        border.color: AppearanceState.tint07
        HoverOverlay { visible: control.hovered }
    }
}
