import QtQuick
import Corvane
import "../menus"

// The open action list in the wide layout: a dialog in the middle of the window, the keyboard's
// row highlighted. Dismissals go to the focus manager, which closes this route.
Item {
    id: dialog
    objectName: "actionsDialog"
    property int routeId

    anchors.fill: parent

    Rectangle {
        id: box
        objectName: "actionsDialogBox"
        width: Math.min(Math.max(rows.widestRow + 40, 280), dialog.width - 48)
        height: Math.min(rows.contentHeight + 40, dialog.height - 48)
        anchors.centerIn: parent
        radius: 12
        color: Theme.menuColor

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: (wheel) => wheel.accepted = false
        }

        ActionRows {
            id: rows
            anchors.fill: parent
            anchors.margins: 20
            showsFocus: true
        }
    }
}
