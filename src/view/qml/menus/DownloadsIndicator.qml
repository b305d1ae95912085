import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Corvane

// A spinning mark while downloads run; a tap lists them in a popup below the tap point. The
// popup stays open (and shows "Nothing downloading") when the last one ends.
Item {
    id: indicator
    objectName: "downloadsIndicator"
    readonly property bool shown: Menus.downloads.length > 0

    implicitWidth: shown ? 34 : 0
    implicitHeight: shown ? 34 : 0

    // Opens the popup for a tap at (x, y) in window coordinates.
    function showDownloads(x, y) {
        const w = T.Overlay.overlay ? T.Overlay.overlay.width : 0
        popup.y = y + 25
        if (AppState.isWide) {
            popup.width = Math.min(500, menu.implicitWidth + 2)
            // Its right edge at x + 20, inside the window on both sides.
            popup.x = Math.max(0, Math.min(x + 20, w) - popup.width)
        } else {
            popup.x = 4
            popup.width = w - 8
        }
        popup.open()
    }

    Item {
        id: spinner
        visible: indicator.shown
        anchors.fill: parent
        anchors.margins: 10

        Canvas {
            id: arc
            anchors.fill: parent
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.strokeStyle = AppearanceState.primaryColor
                ctx.lineWidth = 2
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, width / 2 - 1, 0, Math.PI * 1.5)
                ctx.stroke()
            }
            RotationAnimator on rotation {
                running: spinner.visible
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
            }
        }

        MouseArea {
            anchors.fill: parent
            anchors.margins: -10
            cursorShape: Qt.PointingHandCursor
            onReleased: (mouse) => {
                const at = mapToItem(null, mouse.x, mouse.y)
                ViewLog.debug("downloads tap at " + at.x + "," + at.y)
                indicator.showDownloads(at.x, at.y)
            }
        }
    }

    Popup {
        id: popup
        objectName: "downloadsPopup"
        parent: T.Overlay.overlay
        modal: true
        dim: false
        margins: 0
        padding: 0
        topPadding: 8
        bottomPadding: 8
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: ViewLog.view("didPop: true")

        Shortcut {
            sequences: [StandardKey.Cancel]
            enabled: popup.opened
            onActivated: popup.close()
        }

        background: Rectangle {
            radius: 5
            color: AppearanceState.queueBtnColor
            border.width: 1
            border.color: AppearanceState.tint07
        }

        contentItem: DownloadsMenu {
            id: menu
            maxWidth: AppState.isWide ? 500 : popup.width
        }
    }
}
