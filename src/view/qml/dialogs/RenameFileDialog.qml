import QtQuick
import QtQuick.Layouts
import Corvane
import "../components"

// The file to save already exists: overwrite it ("overwrite"), save under the proposed path
// ("rename") or give up ("cancel").
AlertDialog {
    id: dialog
    objectName: "renameFileDialog"
    property string proposedPath: ""

    title: Theme.lang.phrase__file_already_exists.replace("{} ", "")
    contentWidth: Math.min(width - 40, 450 + 2 * contentPadding)

    QuestionRow {
        text: Theme.lang.Overwrite_it + "?"
        buttonName: "overwriteButton"
        onChosen: dialog.answer("overwrite")
    }
    QuestionRow {
        Layout.topMargin: 14
        textName: "proposedPathText"
        text: Theme.lang.Create_a_new_file_named + "\n\"" + dialog.proposedPath + "\"?"
        buttonName: "renameButton"
        onChosen: dialog.answer("rename")
    }

    // A question and its "Ok" button after it.
    component QuestionRow: Item {
        id: row
        property alias text: question.text
        property alias textName: question.objectName
        property alias buttonName: ok.objectName
        signal chosen()
        Layout.fillWidth: true
        implicitHeight: Math.max(question.implicitHeight, ok.implicitHeight)
        Text {
            font.family: Theme.font.family
            id: question
            anchors.left: parent.left
            anchors.right: ok.left
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            color: AppearanceState.textColor
            font.pixelSize: 14
        }
        OutlinedStandardButton {
            id: ok
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: Theme.lang.Ok
            onClicked: row.chosen()
        }
    }
    DialogTextButton {
        objectName: "cancelButton"
        Layout.topMargin: 24
        Layout.alignment: Qt.AlignRight
        text: Theme.lang.Cancel
        onClicked: dialog.answer("cancel")
    }
}
