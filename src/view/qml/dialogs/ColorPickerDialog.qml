import QtQuick
import QtQuick.Layouts
import Corvane
import "../components"
import "../appearance"

// The colour picker of one theme role: Save answers the picked colour; a tap outside answers
// nothing.
AlertDialog {
    id: dialog
    objectName: "colorPickerDialog"
    property color initialColor: "white"
    title: Theme.lang.Pick_color
    contentWidth: Math.min(width - 40, 300 + 2 * contentPadding)
    contentPadding: 20

    Flickable {
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(picker.implicitHeight, dialog.maxPanelHeight - 160)
        contentHeight: picker.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ColorPicker {
            id: picker
            width: Math.min(300, parent.width)
            initialColor: dialog.initialColor
        }
    }

    actions: StandardButton {
        objectName: "pickerSaveButton"
        text: Theme.lang.Save
        topPadding: 10
        bottomPadding: 10
        onClicked: dialog.answer(picker.color)
    }
}
