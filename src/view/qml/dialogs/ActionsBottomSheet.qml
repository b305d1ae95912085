import QtQuick
import Corvane
import "../menus"

// The open action list in the narrow layout: a sheet at the bottom of the window, the keyboard's
// row highlighted. A tap outside (the route's barrier), back or Escape go to the focus manager,
// which closes this route; the sheet never closes by itself.
Item {
    id: sheet
    objectName: "actionsBottomSheet"
    property int routeId

    anchors.fill: parent

    // The route is already closed: the sheet slides out, then its frame goes.
    function animateClose(done) {
        opening.stop()
        closing.whenDone = done
        closing.start()
    }

    Rectangle {
        id: box
        objectName: "actionsSheetBox"
        x: 6
        width: sheet.width - 12
        height: Math.min(rows.contentHeight + 30, sheet.height - 12)
        y: sheet.height - height - 6
        radius: 15
        color: AppearanceState.queueBtnColor

        // Opens upwards from the bottom edge.
        transform: Translate { id: slide; y: box.height + 6 }
        Component.onCompleted: opening.start()
        NumberAnimation {
            id: opening
            target: slide
            property: "y"
            to: 0
            duration: 120
            easing.type: Easing.OutCubic
        }
        NumberAnimation {
            id: closing
            objectName: "actionsSheetClosing"
            target: slide
            property: "y"
            to: box.height + 6
            duration: 80
            easing.type: Easing.InCubic
            property var whenDone: null
            onFinished: if (whenDone) whenDone()
        }

        // Presses on the sheet stay on it.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: (wheel) => wheel.accepted = false
        }

        ActionRows {
            id: rows
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            anchors.topMargin: 15
            anchors.bottomMargin: 15
            showsFocus: true
        }
    }
}
