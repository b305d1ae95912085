import QtQuick

// Tap, long press (select) and secondary click (with the pointer's window position) of a tile.
MouseArea {
    id: area
    signal tapped()
    signal longPressed()
    signal secondaryTapped(bool hasPos, point pos)
    anchors.fill: parent
    acceptedButtons: Qt.LeftButton | Qt.RightButton
    cursorShape: Qt.PointingHandCursor
    hoverEnabled: true
    onClicked: (mouse) => {
        if (mouse.button === Qt.RightButton) area.secondaryTapped(true, area.mapToItem(null, mouse.x, mouse.y))
        else area.tapped()
    }
    onPressAndHold: (mouse) => { if (mouse.button === Qt.LeftButton) area.longPressed() }
}
