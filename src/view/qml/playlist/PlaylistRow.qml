import QtQuick
import Corvane
import "../components"

// One track of the playlist editor; only its handle starts a drag, which reports the pointer's
// place in the list's content.
Item {
    id: row
    objectName: "playlistRow"
    required property int index
    required property string title
    required property string subtitle
    required property string picture
    property bool dragging: false
    signal dragMoved(real contentY)
    signal dragEnded()
    signal dragCanceled()

    opacity: dragging ? 0.5 : 1

    Thumbnail {
        id: thumbnail
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        size: 50
        picture: row.picture
    }

    Column {
        anchors {
            left: thumbnail.right; leftMargin: 18
            right: handle.left; rightMargin: 12
            verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "playlistRowTitle"
            width: parent.width
            text: row.title
            textFormat: Text.PlainText
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            color: AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 15
        }
        Text {
            width: parent.width
            text: row.subtitle
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            color: AppearanceState.subtitleColor
            font.family: Theme.font.family
            font.pixelSize: 13
        }
    }

    Item {
        id: handle
        objectName: "dragHandle"
        anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
        width: 40
        height: 40
        Icon {
            anchors.centerIn: parent
            codePoint: Icons.glyphs.menu
            size: 24
            color: AppearanceState.textColor
        }
        MouseArea {
            anchors.fill: parent
            preventStealing: true
            cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
            function report(mouse) {
                const list = row.ListView.view
                row.dragMoved(mapToItem(list.contentItem, mouse.x, mouse.y).y)
            }
            onPressed: (mouse) => report(mouse)
            onPositionChanged: (mouse) => report(mouse)
            onReleased: row.dragEnded()
            onCanceled: row.dragCanceled()
        }
    }
}
