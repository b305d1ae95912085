import QtQuick

// Placeholder: the Sync page comes with its own screens.
Item {
    objectName: "syncBody"
}
