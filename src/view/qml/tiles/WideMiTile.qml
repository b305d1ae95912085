import QtQuick
import Corvane
import "../components"

// A track's row in a wide content area: title, artist, album and duration in columns. The last
// column follows the current inputs every time: the checkbox in selection mode, the menu button
// under the pointer, else the duration (empty below one second). Each text keeps one line, even
// a file name holding newlines.
Rectangle {
    id: tile
    objectName: "wideMiTile"
    property string title: ""
    property string artist: ""
    property string album: ""
    property string picture: ""
    property string duration: ""
    property bool loading: false
    property bool focused: false
    property bool selected: false
    property bool selectionMode: false
    readonly property string trailingKind: selectionMode ? "checkbox" : gestures.containsMouse ? "menu" : "time"
    signal tapped()
    signal longPressed()
    signal secondaryTapped(bool hasPos, point pos)
    signal selectToggled()

    implicitHeight: 68
    color: focused ? AppearanceState.focusColor : "transparent"

    TileGestures {
        id: gestures
        onTapped: tile.tapped()
        onLongPressed: tile.longPressed()
        onSecondaryTapped: (hasPos, pos) => tile.secondaryTapped(hasPos, pos)
    }

    Row {
        id: row
        anchors { fill: parent; leftMargin: 16; rightMargin: 18 }
        readonly property real free: Math.max(0, width - 50 - 15 - 48 - 48)
        ThumbnailWithLoader {
            anchors.verticalCenter: parent.verticalCenter
            size: 50
            picture: tile.picture
            isLoading: tile.loading
        }
        Item { width: 15; height: 1 }
        Text {
            objectName: "wideTitle"
            anchors.verticalCenter: parent.verticalCenter
            width: row.free * 6 / 16 + 24
            rightPadding: 24
            text: tile.title
            textFormat: Text.PlainText
            maximumLineCount: 1
            color: AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 15
            elide: Text.ElideRight
        }
        Text {
            objectName: "wideArtist"
            anchors.verticalCenter: parent.verticalCenter
            width: row.free * 5 / 16 + 24
            rightPadding: 24
            text: tile.artist
            textFormat: Text.PlainText
            maximumLineCount: 1
            color: AppearanceState.subtitleColor
            font.family: Theme.font.family
            font.pixelSize: 14
            elide: Text.ElideRight
        }
        Text {
            objectName: "wideAlbum"
            anchors.verticalCenter: parent.verticalCenter
            width: row.free * 5 / 16
            text: tile.album
            textFormat: Text.PlainText
            maximumLineCount: 1
            color: AppearanceState.subtitleColor
            font.family: Theme.font.family
            font.pixelSize: 14
            elide: Text.ElideRight
        }
        Item {
            width: 48
            height: parent.height
            SelectMark {
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                visible: tile.trailingKind === "checkbox"
                checked: tile.selected
                onToggleRequested: tile.selectToggled()
            }
            MenuButton {
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                visible: tile.trailingKind === "menu"
                onPressed: tile.secondaryTapped(false, Qt.point(0, 0))
            }
            Text {
                objectName: "wideTime"
                anchors.fill: parent
                visible: tile.trailingKind === "time"
                horizontalAlignment: Text.AlignRight
                verticalAlignment: Text.AlignVCenter
                text: tile.duration
                textFormat: Text.PlainText
                color: AppearanceState.subtitleColor
                font.family: Theme.font.family
                font.pixelSize: 14
                elide: Text.ElideRight
            }
        }
    }
}
