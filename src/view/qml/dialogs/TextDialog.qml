import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Corvane
import "../components"

// One line of text: Submit or Enter answers the field's text, an empty one included. While the
// field has the focus the keyboard is in its Input state.
AlertDialog {
    id: dialog
    objectName: "textDialog"
    property string hint: ""
    contentWidth: Math.min(width - 40, 400)

    function submit() { answer(field.text) }

    TextField {
        id: field
        objectName: "textDialogField"
        Layout.fillWidth: true
        focus: true
        placeholderText: dialog.hint
        placeholderTextColor: AppearanceState.subtitleColor
        color: AppearanceState.textColor
        selectByMouse: true
        font.pixelSize: 16
        background: Rectangle {
            implicitHeight: 40
            radius: 4
            color: "transparent"
            border.width: field.activeFocus ? 2 : 1
            border.color: field.activeFocus ? AppearanceState.primaryColor : AppearanceState.tint20
        }
        Keys.onReturnPressed: dialog.submit()
        Keys.onEnterPressed: dialog.submit()
        Component.onCompleted: forceActiveFocus()

        InputFocus { target: field }
    }

    actions: DialogTextButton {
        objectName: "submitButton"
        text: Theme.lang.Submit
        onClicked: dialog.submit()
    }
}
