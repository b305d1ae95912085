import QtQuick
import QtQuick.Layouts
import Corvane
import "../components"

// A yes/no question: the confirm button answers true, the cancel button false; a tap outside or
// Escape answers nothing.
AlertDialog {
    id: dialog
    objectName: "confirmDialog"
    property string heading: ""
    property string content: ""
    property string confirmLabel: Theme.lang.Ok
    property string cancelLabel: Theme.lang.Cancel

    title: heading
    contentWidth: Math.min(width - 40, Math.max(280, Math.min(420, layoutWidthHint)))
    readonly property real layoutWidthHint: Math.max(contentText.implicitWidth, buttons.implicitWidth) + 2 * contentPadding

    Text {
        font.family: Theme.font.family
        id: contentText
        objectName: "confirmContent"
        Layout.fillWidth: true
        visible: dialog.content !== ""
        text: dialog.content
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: AppearanceState.subtitleColor
        font.pixelSize: 14
    }
    Row {
        id: buttons
        Layout.topMargin: 8
        spacing: 8
        DialogTextButton {
            objectName: "confirmButton"
            text: dialog.confirmLabel
            onClicked: dialog.answer(true)
        }
        DialogTextButton {
            objectName: "cancelButton"
            text: dialog.cancelLabel
            onClicked: dialog.answer(false)
        }
    }
}
