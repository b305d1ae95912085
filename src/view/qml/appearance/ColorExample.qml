import QtQuick

// A colour shown as a filled circle with a thin white border.
Rectangle {
    objectName: "colorExample"
    property real size: 20
    width: size
    height: size
    radius: size / 2
    border.width: 1
    border.color: "white"
}
