import QtQuick
import QtQuick.Controls.Basic
import Corvane

// The theme's scroll bar: a thumb in a faint tint of the background, the inactive-track tint while
// dragged.
ScrollBar {
    id: control
    objectName: "themedScrollBar"
    focusPolicy: Qt.NoFocus

    contentItem: Rectangle {
        objectName: "scrollThumb"
        implicitWidth: 8
        implicitHeight: 8
        radius: 4
        color: control.pressed ? AppearanceState.inactiveTrackColor : Theme.scrollThumbColor
        opacity: control.policy === ScrollBar.AlwaysOn || control.active || control.size < 1.0 ? 1 : 0
    }
}
