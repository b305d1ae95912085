import QtQuick
import Corvane

// A row for any item: TileBase with the menu button as its trailing part.
TileBase {
    id: tile
    objectName: "tile"
    property bool hasMenu: true
    current: false
    trailing: Component {
        MenuButton {
            enabled: tile.hasMenu
            onPressed: tile.secondaryTapped(false, Qt.point(0, 0))
        }
    }
}
