import QtQuick
import Corvane

// A saturation and value square over the hue, and a hue bar below it; no opacity, no labels, no
// text input. `color` is the colour picked so far.
Column {
    id: picker
    objectName: "colorPicker"
    property color initialColor: "white"
    property real hue: 0
    property real saturation: 0
    property real value: 1
    readonly property color color: Qt.hsva(hue, saturation, value, 1)
    spacing: 16

    Component.onCompleted: {
        hue = Math.max(0, initialColor.hsvHue)
        saturation = initialColor.hsvSaturation
        value = initialColor.hsvValue
    }

    Rectangle {
        id: area
        objectName: "colorPickerArea"
        width: picker.width
        height: width
        radius: 4
        color: Qt.hsva(picker.hue, 1, 1, 1)
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "white" }
                GradientStop { position: 1; color: "transparent" }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: "black" }
            }
        }
        Rectangle {
            objectName: "colorPickerMark"
            x: picker.saturation * area.width - width / 2
            y: (1 - picker.value) * area.height - height / 2
            width: 16
            height: 16
            radius: 8
            color: picker.color
            border.width: 2
            border.color: "white"
        }
        MouseArea {
            anchors.fill: parent
            preventStealing: true
            function pick(mouse) {
                picker.saturation = Math.min(1, Math.max(0, mouse.x / width))
                picker.value = 1 - Math.min(1, Math.max(0, mouse.y / height))
            }
            onPressed: (mouse) => pick(mouse)
            onPositionChanged: (mouse) => pick(mouse)
        }
    }

    Rectangle {
        id: hueBar
        objectName: "colorPickerHue"
        width: picker.width
        height: 14
        radius: 7
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0 / 6; color: Qt.hsva(0 / 6, 1, 1, 1) }
            GradientStop { position: 1 / 6; color: Qt.hsva(1 / 6, 1, 1, 1) }
            GradientStop { position: 2 / 6; color: Qt.hsva(2 / 6, 1, 1, 1) }
            GradientStop { position: 3 / 6; color: Qt.hsva(3 / 6, 1, 1, 1) }
            GradientStop { position: 4 / 6; color: Qt.hsva(4 / 6, 1, 1, 1) }
            GradientStop { position: 5 / 6; color: Qt.hsva(5 / 6, 1, 1, 1) }
            GradientStop { position: 6 / 6; color: Qt.hsva(0, 1, 1, 1) }
        }
        Rectangle {
            x: picker.hue * hueBar.width - width / 2
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            height: 18
            radius: 9
            color: Qt.hsva(picker.hue, 1, 1, 1)
            border.width: 2
            border.color: "white"
        }
        MouseArea {
            anchors.fill: parent
            anchors.margins: -6
            preventStealing: true
            function pick(mouse) { picker.hue = Math.min(0.999, Math.max(0, (mouse.x - 6) / hueBar.width)) }
            onPressed: (mouse) => pick(mouse)
            onPositionChanged: (mouse) => pick(mouse)
        }
    }
}
