import QtQuick
import Corvane
import "../queue"
import "../menus"

// The right drawer: a bar titled "Queue" over the queue, with the selection bar 70 above its
// bottom.
Rectangle {
    objectName: "queuePage"
    color: AppearanceState.bgColor
    Component.onCompleted: MainLayout.logBuild("QueuePage")

    SimpleAppBar {
        id: bar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        title: Theme.lang.Queue
        onCloseClicked: MainLayout.closeEndDrawer()
    }

    QueueOrLyrics {
        id: queue
        anchors { left: parent.left; right: parent.right; top: bar.bottom; bottom: parent.bottom }
        isPopOnEmpty: false
        isInControlsSheet: false
    }

    SelectionInfo {
        anchors { horizontalCenter: queue.horizontalCenter; bottom: queue.bottom; bottomMargin: 70 }
    }
}
