import QtQuick

// Placeholder: the player controls helper owns this component.
Item {
    objectName: "bottomControlsWide"
    implicitHeight: 80
}
