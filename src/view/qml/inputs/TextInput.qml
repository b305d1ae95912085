import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Corvane
import "../components"

// A one-line text field that reports its whole text each time it loses the focus (changed or
// not; a press outside it takes the focus), and once more when it goes away while focused, so an
// edit is never lost.
ColumnLayout {
    id: root
    objectName: "textInput"
    property string initial: ""
    property string hintText: ""
    property string label: ""
    property real maxWidth: -1 // none: as wide as the row allows
    property bool isWithCopy: false
    readonly property alias text: field.text
    readonly property alias field: field
    signal changed(string text)

    spacing: 4

    property bool _focused: false
    function _report() {
        _focused = false
        root.changed(field.text)
    }
    Component.onDestruction: if (_focused) _report()

    Text {
        font.family: Theme.font.family
        objectName: "textInputLabel"
        Layout.leftMargin: 4
        visible: root.label !== ""
        text: root.label
        textFormat: Text.PlainText
        color: AppearanceState.textColor
        font.pixelSize: 14
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        TextField {
            id: field
            objectName: "textInputField"
            Layout.fillWidth: true
            Layout.maximumWidth: root.maxWidth >= 0 ? root.maxWidth : Number.POSITIVE_INFINITY
            Layout.maximumHeight: 40
            placeholderText: root.hintText
            placeholderTextColor: AppearanceState.subtitleColor
            color: AppearanceState.textColor
            selectByMouse: true
            font.pixelSize: 14
            background: Rectangle {
                implicitHeight: 40
                radius: 4
                color: AppearanceState.tint04
                border.width: 1
                border.color: field.activeFocus ? AppearanceState.primaryColor : AppearanceState.tint20
            }
            Component.onCompleted: text = root.initial
            onActiveFocusChanged: {
                if (activeFocus) root._focused = true
                else if (root._focused) root._report()
            }
            // Enter ends the editing: the focus goes, which reports the text.
            Keys.onReturnPressed: focus = false
            Keys.onEnterPressed: focus = false

            // While it has the focus the keys are typed, never bindings; a press elsewhere ends the edit.
            InputFocus {
                target: field
                releaseOnPressOutside: true
            }
        }
        OutlinedStandardButton {
            objectName: "textInputCopy"
            visible: root.isWithCopy
            iconCodePoint: 0xe1ca // copy
            onClicked: {
                field.selectAll()
                field.copy()
                field.deselect()
            }
        }
    }
}
