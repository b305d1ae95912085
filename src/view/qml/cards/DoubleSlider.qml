import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"

// A slider from 0 to `maximum` in whole steps. It starts at `initialValue` and then follows only
// the user's drags; `released(value)` reports the final value once the thumb is let go.
Item {
    id: root
    objectName: "doubleSlider"
    property real initialValue: 0
    property int maximum: 100
    readonly property alias value: slider.value
    signal released(real value)

    implicitHeight: 40
    implicitWidth: 200

    ThemedSlider {
        id: slider
        anchors.fill: parent
        from: 0
        to: Math.max(1, root.maximum)
        stepSize: 1
        snapMode: Slider.SnapAlways
        live: true
        Component.onCompleted: value = root.initialValue
        onPressedChanged: if (!pressed) root.released(value)
    }

    // The value while dragging, above the thumb.
    Rectangle {
        objectName: "doubleSliderLabel"
        visible: slider.pressed
        width: label.implicitWidth + 16
        height: 26
        radius: 13
        color: AppearanceState.primaryColor
        x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - 16) + 8 - width / 2
        y: -height
        Text {
            id: label
            anchors.centerIn: parent
            text: Math.round(slider.value)
            color: AppearanceState.bgColor
            font.family: Theme.font.family
            font.pixelSize: 13
        }
    }
}
