import QtQuick
import Corvane

// The delegate of one item of a list or grid model: a BigTile, a WideMiTile or a Tile, with the
// gestures going to the model's handlers.
Item {
    id: entry
    required property int index
    required property string title
    required property string subtitle
    required property string picture
    required property bool isTrack
    required property bool loading
    required property bool selected
    required property string duration
    required property string artist
    required property string album
    property var itemsModel: null
    // 0 a Tile, 1 a WideMiTile, 2 a BigTile
    property int kind: 0
    property bool focused: false
    property real bigWidth: 216
    readonly property bool selectionMode: SelectionState.count > 0

    function secondary(hasPos, pos) { entry.itemsModel.secondaryTap(entry.index, hasPos, pos.x, pos.y) }

    Loader {
        anchors.fill: parent
        sourceComponent: entry.kind === 2 ? big : entry.kind === 1 ? wide : small
    }

    Component {
        id: small
        Tile {
            title: entry.title
            subtitle: entry.subtitle
            picture: entry.picture
            loading: entry.loading
            focused: entry.focused
            selected: entry.selected
            showCheckbox: entry.isTrack && entry.selectionMode
            hasMenu: !entry.selectionMode
            onTapped: entry.itemsModel.tap(entry.index)
            onLongPressed: entry.itemsModel.longPress(entry.index)
            onSelectToggled: entry.itemsModel.longPress(entry.index)
            onSecondaryTapped: (hasPos, pos) => entry.secondary(hasPos, pos)
        }
    }

    Component {
        id: wide
        WideMiTile {
            title: entry.title
            artist: entry.artist
            album: entry.album
            picture: entry.picture
            duration: entry.duration
            loading: entry.loading
            focused: entry.focused
            selected: entry.selected
            selectionMode: entry.selectionMode
            onTapped: entry.itemsModel.tap(entry.index)
            onLongPressed: entry.itemsModel.longPress(entry.index)
            onSelectToggled: entry.itemsModel.longPress(entry.index)
            onSecondaryTapped: (hasPos, pos) => entry.secondary(hasPos, pos)
        }
    }

    Component {
        id: big
        BigTile {
            title: entry.title
            subtitle: entry.subtitle
            picture: entry.picture
            loading: entry.loading
            selected: entry.selected
            showCheckbox: entry.isTrack && entry.selectionMode
            hasMenu: !entry.selectionMode
            tileWidth: entry.bigWidth
            onTapped: entry.itemsModel.tap(entry.index)
            onLongPressed: entry.itemsModel.longPress(entry.index)
            onSelectToggled: entry.itemsModel.longPress(entry.index)
            onSecondaryTapped: (hasPos, pos) => entry.secondary(hasPos, pos)
        }
    }
}
