import QtQuick
import Corvane
import "../components"

// The common row of item lists, grids and the queue: picture, two lines of text and a trailing
// part (the selection checkbox while it shows).
Rectangle {
    id: tile
    objectName: "tileBase"
    property string title: ""
    property string subtitle: ""
    property string picture: ""
    property bool loading: false
    property bool focused: false
    property bool selected: false
    property bool showCheckbox: false
    property bool current: false
    property Component trailing: null
    readonly property bool hovered: gestures.containsMouse
    signal tapped()
    signal longPressed()
    signal secondaryTapped(bool hasPos, point pos)
    signal selectToggled()

    implicitHeight: 68
    readonly property color _currentFill: AppearanceState.tint04
    color: focused ? AppearanceState.focusColor
         : current ? Qt.rgba(_currentFill.r, _currentFill.g, _currentFill.b, AppearanceState.overBgAlpha / 255)
         : "transparent"

    TileGestures {
        id: gestures
        onTapped: tile.tapped()
        onLongPressed: tile.longPressed()
        onSecondaryTapped: (hasPos, pos) => tile.secondaryTapped(hasPos, pos)
    }

    ThumbnailWithLoader {
        id: thumb
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        size: 50
        picture: tile.picture
        isLoading: tile.loading
    }

    Column {
        anchors { left: thumb.right; leftMargin: 15; right: trailingBox.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
        spacing: 2
        Text {
            objectName: "tileTitle"
            width: parent.width
            text: tile.title
            textFormat: Text.PlainText
            color: tile.current ? AppearanceState.primaryColor : AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 16
            // 1.2 times the font size a line, not the font's own line spacing: two lines and the
            // subtitle fit in the row.
            lineHeightMode: Text.FixedHeight
            lineHeight: font.pixelSize * 1.2
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
        }
        Text {
            objectName: "tileSubtitle"
            width: parent.width
            visible: text !== ""
            text: tile.subtitle
            textFormat: Text.PlainText
            color: AppearanceState.subtitleColor
            font.family: Theme.font.family
            font.pixelSize: 13
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }

    Item {
        id: trailingBox
        anchors { right: parent.right; rightMargin: 12; top: parent.top; bottom: parent.bottom }
        width: Math.max(24, trailingLoader.implicitWidth)
        SelectMark {
            anchors.centerIn: parent
            visible: tile.showCheckbox
            checked: tile.selected
            onToggleRequested: tile.selectToggled()
        }
        Loader {
            id: trailingLoader
            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
            active: !tile.showCheckbox
            sourceComponent: tile.trailing
        }
    }
}
