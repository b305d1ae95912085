import QtQuick
import QtQuick.Controls.Basic
import Corvane

// One band: its gain while dragging, a vertical slider (minimum at the bottom) and the band's
// frequency. Only the end of a drag reports the gain.
Item {
    id: root
    objectName: "eqSlider"
    property real gain: 0
    property real min: -24
    property real max: 12
    property string label: ""
    // The gain shown; it follows the thumb during a drag.
    property real _value: 0
    signal gainReleased(real value)

    width: 52
    Component.onCompleted: { _value = gain; slider.value = gain }
    // A preset moved this band.
    onGainChanged: if (gain !== _value) { _value = gain; slider.value = gain }

    Text {
        id: gainText
        objectName: "eqGainText"
        anchors.horizontalCenter: parent.horizontalCenter
        text: root._value.toFixed(1) + " dB"
        textFormat: Text.PlainText
        color: AppearanceState.tint60
        font.family: Theme.font.family
        font.pixelSize: 13
    }

    Slider {
        id: slider
        objectName: "eqBandSlider"
        anchors { top: gainText.bottom; topMargin: 6; bottom: bandLabel.top; bottomMargin: 4; horizontalCenter: parent.horizontalCenter }
        width: 32
        orientation: Qt.Vertical
        focusPolicy: Qt.NoFocus
        from: root.min
        to: root.max
        live: true
        onMoved: root._value = value
        onPressedChanged: {
            if (pressed) return
            root._value = value
            root.gainReleased(value)
        }

        background: Item {
            x: slider.leftPadding + slider.availableWidth / 2 - width / 2
            y: slider.topPadding
            width: 5
            height: slider.availableHeight
            Rectangle {
                anchors.fill: parent
                radius: 2.5
                color: AppearanceState.inactiveTrackColor
            }
            Rectangle {
                y: slider.visualPosition * parent.height
                width: parent.width
                height: parent.height - y
                radius: 2.5
                color: AppearanceState.primaryColor
            }
        }
        handle: Rectangle {
            x: slider.leftPadding + slider.availableWidth / 2 - width / 2
            y: slider.topPadding + slider.visualPosition * (slider.availableHeight - height)
            width: 16
            height: 16
            radius: 8
            color: AppearanceState.primaryColor
        }
    }

    Text {
        id: bandLabel
        anchors { bottom: parent.bottom; horizontalCenter: parent.horizontalCenter }
        text: root.label
        textFormat: Text.PlainText
        color: AppearanceState.textColor
        font.family: Theme.font.family
        font.pixelSize: 13
    }
}
