import QtQuick
import Corvane

// Fades its child while a bottom sheet opens: fully shown at the fade start (the collapsed size),
// gone and out of hit testing from the fade end on.
Item {
    id: fade
    objectName: "scrolledOpacity"
    default property alias child: holder.data
    // The sheet's size as a fraction of the free height; a negative size means no sheet.
    property real sheetSize: -1
    property real fadeStart: 0
    property real fadeEnd: 0.24

    readonly property real value: sheetSize < 0 ? 1 : MainLayout.fadeValue(sheetSize, fadeStart, fadeEnd)
    readonly property bool isShown: sheetSize < 0 || sheetSize < fadeEnd || sheetSize <= fadeStart

    Item {
        id: holder
        objectName: "scrolledOpacityChild"
        anchors.fill: parent
        visible: fade.isShown
        // Ease-in, as the sheet's pull.
        opacity: fade.value * fade.value
    }
}
