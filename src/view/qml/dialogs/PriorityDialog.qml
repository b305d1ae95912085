import QtQuick
import QtQuick.Layouts
import Corvane
import "../components"

// Which side wins a playlist conflict: "self", "partner" or "asIs". Only its buttons close it (or
// the sync run, by code); the help button explains the three answers.
AlertDialog {
    id: dialog
    objectName: "priorityDialog"
    contentWidth: Math.min(width - 40, 460)

    titleItem: RowLayout {
        spacing: 10
        Text {
            font.family: Theme.font.family
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            text: Theme.lang.phrase__Playlist_conflict
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: AppearanceState.textColor
            font.pixelSize: 20
        }
        ButtonBase {
            objectName: "modesHelpButton"
            Layout.alignment: Qt.AlignTop
            implicitWidth: 34
            implicitHeight: 34
            padding: 0
            contentItem: Item {
                Icon {
                    anchors.centerIn: parent
                    codePoint: 0xe3e8 // question
                    size: 22
                    color: AppearanceState.subtitleColor
                }
            }
            background: Rectangle {
                radius: 40
                color: AppearanceState.buttonColor
                HoverOverlay { radius: parent.radius; visible: parent.parent.hovered }
            }
            onClicked: {
                ViewLog.view("More about modes btn")
                Dialogs.open("ModesPlaylistInfoDialog")
            }
        }
    }

    Flow {
        Layout.fillWidth: true
        spacing: 10
        DialogTextButton {
            objectName: "mineButton"
            text: Theme.lang.Mine
            onClicked: dialog.answer("self")
        }
        DialogTextButton {
            objectName: "partnerButton"
            text: Theme.lang.Partners
            onClicked: dialog.answer("partner")
        }
        DialogTextButton {
            objectName: "asIsButton"
            text: Theme.lang.Leave_as_is
            onClicked: dialog.answer("asIs")
        }
    }
}
