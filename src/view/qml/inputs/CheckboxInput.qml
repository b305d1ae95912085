import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"

// A check box, or a switch: a toggle asks `acceptChange(newState)`; only a true answer shows the new
// state, so the owner can refuse it. A new `initial` from the owner is shown.
Row {
    id: root
    objectName: "checkboxInput"
    property string text: ""
    property bool initial: false
    // The owner's answer whether the input may take the state.
    property var acceptChange: function (value) { return true }
    property color color: AppearanceState.textColor
    property bool isSwitch: false
    property real switchHeight: 30
    property bool isChecked: false
    spacing: 8

    Component.onCompleted: isChecked = initial
    onInitialChanged: isChecked = initial

    // The new state is computed once: an owner that stores it re-binds `initial` during the call,
    // which already shows it, and flipping again would show the opposite of what was stored.
    function toggle() {
        const next = !isChecked
        if (root.acceptChange(next) === true) isChecked = next
    }

    Item {
        width: root.isSwitch ? toggleSwitch.width : 24
        height: root.isSwitch ? root.switchHeight : 24
        anchors.verticalCenter: parent.verticalCenter
        Rectangle {
            objectName: "checkboxBox"
            visible: !root.isSwitch
            anchors.centerIn: parent
            width: 18
            height: 18
            radius: 2
            color: root.isChecked ? AppearanceState.primaryColor : "transparent"
            border.width: 2
            border.color: root.isChecked ? AppearanceState.primaryColor : root.color
            Icon {
                anchors.centerIn: parent
                visible: root.isChecked
                name: "check"
                size: 14
                color: AppearanceState.bgColor
            }
        }
        Rectangle {
            id: toggleSwitch
            objectName: "switchTrack"
            visible: root.isSwitch
            anchors.centerIn: parent
            height: root.switchHeight * 0.6
            width: height * 1.8
            radius: height / 2
            color: root.isChecked ? AppearanceState.primaryColor : AppearanceState.tint20
            Rectangle {
                width: parent.height - 4
                height: width
                radius: width / 2
                y: 2
                x: root.isChecked ? parent.width - width - 2 : 2
                color: AppearanceState.textColor
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
    Text {
        font.family: Theme.font.family
        anchors.verticalCenter: parent.verticalCenter
        visible: root.text !== ""
        text: root.text
        textFormat: Text.PlainText
        color: AppearanceState.textColor
        font.pixelSize: 14
    }
    TapHandler {
        objectName: "checkboxTap"
        onTapped: root.toggle()
    }
}
