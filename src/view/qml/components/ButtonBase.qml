import QtQuick
import QtQuick.Controls.Basic
import Corvane

// What every shared button has: no keyboard focus (the key bindings handle keys, and a focused
// button would act twice on Enter or Space), a pointer cursor and the theme's hover overlay.
AbstractButton {
    id: control
    focusPolicy: Qt.NoFocus
    hoverEnabled: true
    font.weight: Font.Normal
    font.pixelSize: 14

    HoverHandler {
        cursorShape: control.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
