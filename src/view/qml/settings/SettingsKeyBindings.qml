import QtQuick
import Corvane
import "../cards"
import "../keys"

// The "KeyBindings" sub-page: its heading and the key-bindings table.
Column {
    id: root
    objectName: "settingsKeyBindings"
    Heading { text: Theme.lang.Key_bindings }
    KeyBindingsTable { width: root.width }
}
