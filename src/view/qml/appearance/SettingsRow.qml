import QtQuick
import Corvane

// A card row: a text (plain, selectable, up to three lines) with a small note below it at the
// start, and the row's controls at the end.
Item {
    id: root
    property string text: ""
    property string note: ""
    default property alias controls: controlsColumn.data

    width: parent ? parent.width : 0
    implicitHeight: Math.max(texts.implicitHeight, controlsColumn.implicitHeight)

    Column {
        id: texts
        anchors { left: parent.left; right: controlsColumn.left; rightMargin: 12; verticalCenter: parent.verticalCenter }
        spacing: 4
        TextEdit {
            objectName: "rowText"
            width: parent.width
            height: Math.min(implicitHeight, 3 * (font.pixelSize * 1.4))
            clip: true
            readOnly: true
            selectByMouse: true
            activeFocusOnPress: false
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            text: root.text
            color: AppearanceState.textColor
            selectionColor: AppearanceState.primaryColor
            selectedTextColor: AppearanceState.bgColor
            font.family: Theme.font.family
            font.pixelSize: 15
        }
        Text {
            width: parent.width
            visible: root.note !== ""
            text: root.note
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: AppearanceState.subtitleColor
            font.family: Theme.font.family
            font.pixelSize: 12
        }
    }
    Column {
        id: controlsColumn
        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
        spacing: 6
    }
}
