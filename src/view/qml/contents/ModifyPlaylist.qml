import QtQuick

// The playlist editor's place; its body comes with the editor.
Item {
    objectName: "modifyPlaylist"
}
