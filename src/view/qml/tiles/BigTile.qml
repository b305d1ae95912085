import QtQuick
import Corvane
import "../components"

// A square picture with two lines below, `tileWidth` wide; the text area is `textHeight` high.
Item {
    id: tile
    objectName: "bigTile"
    property string title: ""
    property string subtitle: ""
    property string picture: ""
    property bool loading: false
    property bool selected: false
    property bool showCheckbox: false
    property bool hasMenu: true
    property real tileWidth: 216
    property real textHeight: 78
    // A very narrow body still leaves a picture and a text column.
    readonly property real _inner: Math.max(1, tileWidth - 12)
    signal tapped()
    signal longPressed()
    signal secondaryTapped(bool hasPos, point pos)
    signal selectToggled()

    width: tileWidth
    height: 12 + _inner + textHeight

    TileGestures {
        onTapped: tile.tapped()
        onLongPressed: tile.longPressed()
        onSecondaryTapped: (hasPos, pos) => tile.secondaryTapped(hasPos, pos)
    }

    Column {
        x: 6
        y: 6
        ThumbnailWithLoader {
            size: tile._inner
            picture: tile.picture
            isLoading: tile.loading
        }
        Item {
            width: tile._inner
            height: tile.textHeight
            Column {
                anchors { left: parent.left; top: parent.top; topMargin: 10 }
                width: Math.max(1, tile.tileWidth - 36)
                spacing: 4
                Text {
                    objectName: "bigTileTitle"
                    width: parent.width
                    text: tile.title
                    textFormat: Text.PlainText
                    color: AppearanceState.textColor
                    font.family: Theme.font.family
                    font.pixelSize: 14
                    // 1.4 times the font size a line, as the text area's height counts them.
                    lineHeightMode: Text.FixedHeight
                    lineHeight: font.pixelSize * 1.4
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "bigTileSubtitle"
                    width: parent.width
                    text: tile.subtitle
                    textFormat: Text.PlainText
                    color: AppearanceState.subtitleColor
                    font.family: Theme.font.family
                    font.pixelSize: 12
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
            }
            SelectMark {
                anchors { right: parent.right; top: parent.top; topMargin: 12 }
                visible: tile.showCheckbox
                checked: tile.selected
                onToggleRequested: tile.selectToggled()
            }
            MenuButton {
                anchors { right: parent.right; top: parent.top; topMargin: 1 }
                width: 22
                height: 36
                visible: !tile.showCheckbox
                enabled: tile.hasMenu
                onPressed: tile.secondaryTapped(false, Qt.point(0, 0))
            }
        }
    }
}
