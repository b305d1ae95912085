import QtQuick

// Placeholder: the Settings page comes with its own screens.
Item {
    objectName: "settingsBody"
}
