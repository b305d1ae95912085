import QtQuick
import Corvane

// A one-pixel separator across the full width with `space` above and below.
Item {
    objectName: "spaceLine"
    property real space: 18
    width: parent ? parent.width : 0
    implicitHeight: 2 * space + 1

    Rectangle {
        y: parent.space
        width: parent.width
        height: 1
        color: AppearanceState.tint20
    }
}
