import QtQuick

// Placeholder: the menus helper owns this component.
Item {
    objectName: "sortByWidget"
}
