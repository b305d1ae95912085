import QtQuick

// Placeholder: the player controls helper owns this component.
Item {
    objectName: "bottomControls"
    // The collapsed size as a share of the free height, and the sheet's current size.
    property real minSize: 0
    property real sheetSize: minSize
}
