import QtQuick

// Placeholder: the Appearance page comes with its own screens.
Item {
    objectName: "appearanceBody"
}
