import QtQuick
import Corvane
import "../controls"
import "../menus"
import "../queue"

// The queue sheet of the now-playing page: 0.085 of the height collapsed, full open, with tabs
// for the queue and, with a lyrics plugin, the lyrics. A tap that no tab takes toggles it.
Item {
    id: root
    objectName: "draggableQueue"
    property real topInset: 0
    readonly property real maxQueueChildSize: height > 0 ? 1 - Math.max(0, topInset) / height : 1
    readonly property bool isLyricsShown: AppState.hasLyricsPlugin && AppState.isLyricsShown

    readonly property color _color: AppearanceState.ambientMode === "off" ? AppearanceState.queueBtnColor : AppearanceState.bgColor

    Component.onCompleted: {
        ViewLog.build("DraggableQueue")
        QueueSheetController.setBounds(0.085, 1.0)
        QueueSheetController.attach()
    }
    Component.onDestruction: QueueSheetController.detach()

    function _tab(lyrics) {
        if (!AppState.isQueueSheetFull) {
            ViewLog.view("animateTo max")
            QueueSheetController.animateToMax()
        } else if (root.isLyricsShown === lyrics) {
            ViewLog.view("animateTo min")
            QueueSheetController.animateToZero()
        }
        AppState.isLyricsShown = lyrics
    }

    // The tab under a tap of the sheet, or none: a tab without a lyrics plugin lets it through.
    function _tabAt(item, x, y) {
        if (!AppState.hasLyricsPlugin) return null
        for (const tab of [queueTab, lyricsTab])
            if (tab.contains(tab.mapFromItem(item, x, y))) return tab
        return null
    }

    // The tabs take their taps through the sheet's own: a handler of their own would see the
    // same tap as the sheet, which then toggled as well.
    BottomSheet {
        id: sheet
        controller: QueueSheetController
        availableHeight: root.height
        onTapped: (x, y) => {
            const tab = root._tabAt(sheet, x, y)
            if (tab) root._tab(tab === lyricsTab)
            else QueueSheetController.animateTo(QueueSheetController.size > 0.5 ? 0.085 : 1.0)
        }

        Item {
            objectName: "queueSheetBody"
            width: root.width
            height: root.height

            // Elliptical top corners, 15 across and 10 down: a 10-radius strip stretched 1.5 times
            // across; square below.
            Rectangle {
                objectName: "queueSheetTop"
                width: parent.width / 1.5
                height: 20
                radius: 10
                color: root._color
                transform: Scale { xScale: 1.5 }
            }
            Rectangle {
                objectName: "queueSheetFill"
                y: 10
                width: parent.width
                height: parent.height - 10
                color: root._color
            }

            Row {
                objectName: "queueSheetTabs"
                anchors.horizontalCenter: parent.horizontalCenter
                height: 0.085 * root.height
                spacing: 32
                Text {
                    id: queueTab
                    objectName: "queueTab"
                    anchors.verticalCenter: parent.verticalCenter
                    text: Theme.lang.Queue
                    textFormat: Text.PlainText
                    color: root.isLyricsShown ? AppearanceState.subtitleColor : AppearanceState.textColor
                    font.family: Theme.font.family
                    font.pixelSize: 16
                }
                Text {
                    id: lyricsTab
                    objectName: "lyricsTab"
                    visible: AppState.hasLyricsPlugin
                    anchors.verticalCenter: parent.verticalCenter
                    text: Theme.lang.Lyrics
                    textFormat: Text.PlainText
                    color: root.isLyricsShown ? AppearanceState.textColor : AppearanceState.subtitleColor
                    font.family: Theme.font.family
                    font.pixelSize: 16
                }
            }

            QueueOrLyrics {
                id: panel
                y: 0.085 * root.height
                width: root.width
                height: root.height * (root.maxQueueChildSize - 0.085)
                isPopOnEmpty: true
                isInControlsSheet: true
            }
            SelectionInfo {
                objectName: "queueSheetSelection"
                anchors { horizontalCenter: panel.horizontalCenter; bottom: panel.bottom; bottomMargin: 30 }
            }
        }
    }
}
