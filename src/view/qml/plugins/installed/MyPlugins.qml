import QtQuick

// Placeholder: the installed plugins come with their own screens.
Item {
    objectName: "myPlugins"
}
