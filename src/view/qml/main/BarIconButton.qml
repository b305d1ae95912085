import QtQuick
import Corvane
import "../components"

// An icon button of the app bars and the header, with a round pressed halo.
ButtonBase {
    id: control
    property string iconName: ""
    property int iconWeight: Icons.Regular
    property real iconSize: 24
    property real haloRadius: 20
    property color iconColor: AppearanceState.textColor

    implicitWidth: 2 * haloRadius
    implicitHeight: 2 * haloRadius
    padding: 0

    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            // The screens' own glyphs first, then the item icon names.
            codePoint: Icons.glyphs[control.iconName] !== undefined ? Icons.glyphs[control.iconName] : Icons.codePoint(control.iconName)
            weight: control.iconWeight
            size: control.iconSize
            color: control.iconColor
        }
    }

    background: Rectangle {
        radius: control.haloRadius
        color: control.pressed ? AppearanceState.focusColor : "transparent"
        HoverOverlay { radius: parent.radius; visible: control.hovered }
    }
}
