import QtQuick

// Placeholder: the Plugins page comes with its own screens.
Item {
    objectName: "pluginsBody"
}
