import QtQuick
import QtQuick.Layouts
import Corvane

// Captures the key combination for an action: the keys pressed and released last, the actions
// that already use it, Save (which takes it from them) and Cancel. Answers the combination, or
// null on Cancel and on Save without a capture.
AlertDialog {
    id: dialog
    objectName: "keyMappingDialog"
    property string actionName: ""

    title: Theme.lang.Press_keys
    contentWidth: Math.min(width - 40, 420)

    Component.onCompleted: KeyBindings.startCapture(actionName)
    Component.onDestruction: KeyBindings.stopCapture()

    Rectangle {
        objectName: "capturedKeysBox"
        Layout.fillWidth: true
        implicitHeight: keysText.implicitHeight + 16
        radius: 5
        color: AppearanceState.tint07
        Text {
            id: keysText
            objectName: "capturedKeys"
            x: 12
            y: 8
            width: parent.width - 24
            text: KeyBindings.capturedKeys
            textFormat: Text.PlainText
            color: AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 16
            font.weight: Font.Normal
        }
    }
    Item { implicitHeight: 12 }
    Text {
        objectName: "keyConflicts"
        Layout.fillWidth: true
        visible: KeyBindings.conflictsText !== ""
        text: KeyBindings.conflictsText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: AppearanceState.subtitleColor
        font.family: Theme.font.family
        font.pixelSize: 14
    }
    Item { implicitHeight: 12; visible: KeyBindings.conflictsText !== "" }
    Row {
        spacing: 8
        DialogTextButton {
            objectName: "keyMappingSave"
            text: Theme.lang.Save
            onClicked: dialog.answer(KeyBindings.saveCapture())
        }
        DialogTextButton {
            objectName: "keyMappingCancel"
            text: Theme.lang.Cancel
            onClicked: dialog.answer(null)
        }
    }
}
