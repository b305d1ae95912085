import QtQuick
import Corvane

// Pull to refresh over a vertical Flickable: pulled past the threshold at the top and released,
// it runs the refresh and spins until the refresh is reported done.
Item {
    id: pull
    objectName: "pullToRefresh"
    property Flickable flickable
    property bool refreshing: false
    property real threshold: 80
    signal refreshRequested()
    readonly property real _overshoot: flickable ? Math.max(0, flickable.originY - flickable.contentY) : 0

    anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; topMargin: 12 }
    width: 40
    height: 40
    visible: refreshing || _overshoot > 4
    opacity: refreshing ? 1 : Math.min(1, _overshoot / threshold)

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: AppearanceState.tint10
        Spinner {
            anchors.centerIn: parent
            side: 24
            running: pull.refreshing
            rotation: pull.refreshing ? 0 : pull._overshoot * 3
        }
    }

    Connections {
        target: pull.flickable
        function onDraggingChanged() {
            if (!pull.flickable.dragging && !pull.refreshing && pull._overshoot >= pull.threshold) pull.refreshRequested()
        }
    }
}
