import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Corvane
import "../components"

// One line of text: Submit or Enter answers the field's text, an empty one included, unless the
// caller refuses it: then the dialog stays open with the text and says why under the field, and
// says it anew as the text changes. While the field has the focus the keyboard is in its Input state.
AlertDialog {
    id: dialog
    objectName: "textDialog"
    property string hint: ""
    property string refusal: ""
    contentWidth: Math.min(width - 40, 400)

    function submit() {
        const text = field.text
        refusal = WindowHost.textRefusal(routeId, text)
        if (refusal === "") answer(text)
    }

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
        onTextEdited: if (dialog.refusal !== "") dialog.refusal = WindowHost.textRefusal(dialog.routeId, text)
        Keys.onReturnPressed: dialog.submit()
        Keys.onEnterPressed: dialog.submit()
        Component.onCompleted: forceActiveFocus()

        InputFocus { target: field }
    }
    Text {
        objectName: "textDialogRefusal"
        Layout.fillWidth: true
        Layout.topMargin: 6
        visible: text !== ""
        text: dialog.refusal
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.errorColor
        font.family: Theme.font.family
        font.pixelSize: 12
    }

    actions: DialogTextButton {
        objectName: "submitButton"
        text: Theme.lang.Submit
        onClicked: dialog.submit()
    }
}
