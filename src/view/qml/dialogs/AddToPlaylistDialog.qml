import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Corvane
import "../components"

// The playlist to add tracks to: a row adds them to that playlist, "New playlist" asks for a name
// and adds them to a new one. The host runs the caller's callback and closes the dialog.
AlertDialog {
    id: dialog
    objectName: "addToPlaylistDialog"
    property int trackCount: 0
    readonly property var playlists: Dialogs.recentPlaylists()

    title: Theme.lang.Add_to_playlist
    contentWidth: Math.min(width - 40, 600)

    ListView {
        id: list
        objectName: "playlistList"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight, dialog.maxPanelHeight - 200)
        visible: count > 0
        clip: true
        model: dialog.playlists
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ThemedScrollBar {}
        delegate: ButtonBase {
            objectName: "playlistRow"
            required property var modelData
            width: list.width
            leftPadding: 8
            rightPadding: 8
            topPadding: 6
            bottomPadding: 6
            contentItem: RowLayout {
                spacing: 12
                Thumbnail {
                    picture: modelData.picture
                    size: 32
                }
                Text {
                    font.family: Theme.font.family
                    Layout.fillWidth: true
                    text: modelData.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: AppearanceState.textColor
                    font.pixelSize: 15
                }
            }
            background: Rectangle {
                radius: 8
                color: "transparent"
                HoverOverlay { radius: parent.radius; visible: parent.parent.hovered }
            }
            onClicked: WindowHost.answerAddToPlaylist(dialog.routeId, modelData.name, false)
        }
    }

    DialogTextButton {
        objectName: "newPlaylistButton"
        Layout.alignment: Qt.AlignRight
        leftPadding: 10
        rightPadding: 10
        topPadding: 15
        bottomPadding: 15
        iconCodePoint: Icons.codePoint("plus")
        text: Theme.lang.New_playlist
        onClicked: Dialogs.askNewPlaylist(dialog.routeId)
    }
}
