import QtQuick
import QtQuick.Controls.Basic
import Corvane

// The theme's slider: a 2-high track, primary up to the value and the inactive tint after it, and
// a round primary thumb of radius 8 without a pressed halo.
Slider {
    id: control
    objectName: "themedSlider"
    focusPolicy: Qt.NoFocus

    background: Item {
        x: control.leftPadding
        y: control.topPadding + control.availableHeight / 2 - height / 2
        implicitWidth: 200
        implicitHeight: 2
        width: control.availableWidth
        height: 2
        Rectangle {
            objectName: "inactiveTrack"
            anchors.fill: parent
            color: AppearanceState.inactiveTrackColor
        }
        Rectangle {
            objectName: "activeTrack"
            width: control.visualPosition * parent.width
            height: parent.height
            color: AppearanceState.primaryColor
        }
    }

    handle: Rectangle {
        objectName: "thumb"
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + control.availableHeight / 2 - height / 2
        implicitWidth: 16
        implicitHeight: 16
        radius: 8
        color: AppearanceState.primaryColor
    }
}
