import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"
import "../tiles"

// The play queue: one 68 px row per entry over the shared queue model. A tap plays, the handle
// reorders, a swipe removes, a long press or the checkbox selects, a secondary click opens the
// entry's actions. It opens at the remembered offset, or at the current entry on a new queue.
Item {
    id: queue
    objectName: "queue"

    property bool isPopOnEmpty: false
    property bool isInControlsSheet: false

    readonly property int rowHeight: 68
    readonly property bool hasKeyboardFocus: FocusManagerState.stateName === "QueueNav"
    readonly property bool isSelecting: SelectionState.count !== 0
    readonly property bool hasAutoplay: AppState.autoplayEntries.length > 1

    // Offsets count from the first row. Edits that move every row (a shuffle) leave the list's
    // origin away from 0, so positions go through it both ways.
    function _clamped(offset) {
        const extent = QueueModel.count * rowHeight + (hasAutoplay ? rowHeight : 0) - list.height
        return Math.max(0, Math.min(offset, Math.max(0, extent)))
    }
    function _offset() { return list.contentY - list.originY }
    function _contentYOf(offset) { return list.originY + _clamped(offset) }
    function _open() {
        returning.stop()
        list.forceLayout()
        list.contentY = _contentYOf(QueueModel.openingOffset(list.height))
    }

    Column {
        objectName: "queueEmpty"
        anchors.centerIn: parent
        visible: QueueModel.count === 0
        spacing: 8
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 70
            height: 70
            radius: 8
            color: AppearanceState.tint10
            Image {
                anchors.centerIn: parent
                width: 50
                height: 50
                sourceSize: Qt.size(100, 100)
                source: "qrc:/assets/icons/corvane.svg"
            }
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: emptyText.implicitWidth + 16
            height: emptyText.implicitHeight
            radius: 4
            color: queue.hasKeyboardFocus ? AppearanceState.focusColor : "transparent"
            Text {
                id: emptyText
                anchors.centerIn: parent
                text: Theme.lang.Queue_is_empty
                textFormat: Text.PlainText
                color: AppearanceState.textColor
                font.family: Theme.font.family
                font.pixelSize: 20
            }
        }
    }

    ListView {
        id: list
        objectName: "queueList"
        anchors.fill: parent
        visible: QueueModel.count > 0
        clip: true
        model: QueueModel
        // The list keeps no current item of its own: it would scroll to it on its first layout.
        currentIndex: -1
        boundsBehavior: Flickable.StopAtBounds
        focus: false
        activeFocusOnTab: false
        reuseItems: true
        cacheBuffer: queue.rowHeight * 4
        ScrollBar.vertical: ThemedScrollBar {}

        property int dragFrom: -1
        property int dropAt: -1

        delegate: QueueRow {
            width: list.width
            queueView: queue
            listView: list
        }

        footer: Item {
            width: list.width
            height: queue.hasAutoplay ? queue.rowHeight : 0
            AutoplayTile {
                anchors.fill: parent
                visible: queue.hasAutoplay
            }
        }

        onMovementEnded: {
            QueueModel.scrollEnded(queue._offset(), height)
        }
        TouchpadScroll {
            flickable: list
            onScrollStarted: returning.stop()
            onScrollEnded: QueueModel.scrollEnded(queue._offset(), list.height)
        }

        // The drop place while a row is dragged.
        Rectangle {
            objectName: "queueDropMark"
            visible: list.dragFrom >= 0
            parent: list.contentItem
            x: 0
            width: list.width
            height: 2
            y: list.originY + list.dropAt * queue.rowHeight - 1
            color: AppearanceState.primaryColor
            z: 10
        }

        NumberAnimation on contentY {
            id: returning
            running: false
            duration: 400
            easing.type: Easing.OutCubic
        }

        // Near the edges while dragging, the list scrolls on by itself.
        Timer {
            id: autoScroll
            property real speed: 0
            interval: 16
            repeat: true
            running: list.dragFrom >= 0 && speed !== 0
            onTriggered: list.contentY = queue._contentYOf(queue._offset() + speed)
        }
    }

    Connections {
        target: QueueModel
        function onScrollTo(offset, animated) {
            if (!list.visible) return
            returning.stop()
            if (animated) {
                returning.to = queue._contentYOf(offset)
                returning.start()
            } else {
                list.contentY = queue._contentYOf(offset)
            }
        }
        // Until the user scrolls, the current entry stays at the top.
        function onCurrentIndexChanged() { if (AppState.queueScrollOffset === -1) Qt.callLater(queue._open) }
        function onCountChanged() { if (AppState.queueScrollOffset === -1) Qt.callLater(queue._open) }
        // The shuffle action drops the offset only once its new rows are in.
        function onOffsetDropped() { Qt.callLater(queue._open) }
        // Playback answers false also when the removal emptied the queue.
        function onRemoved(index, done) {
            if (QueueModel.count === 0 && queue.isPopOnEmpty) QueueModel.collapseQueueSheet()
        }
    }

    onHeightChanged: if (list.visible) QueueModel.attachView(_offset(), list.height)

    Component.onCompleted: {
        QueueModel.attachView(0, height)
        Qt.callLater(_open)
    }
    Component.onDestruction: QueueModel.detachView()

    // Drag on a handle: the row follows the pointer, the mark shows where it lands.
    function dragMoved(from, yInList) {
        list.dragFrom = from
        const y = yInList + _offset()
        list.dropAt = Math.max(0, Math.min(QueueModel.count, Math.round(y / rowHeight)))
        const edge = rowHeight
        autoScroll.speed = yInList < edge ? -(edge - yInList) / edge * 50 * 0.3
                         : yInList > list.height - edge ? (yInList - list.height + edge) / edge * 50 * 0.3 : 0
    }
    function dragEnded(from) {
        const to = list.dropAt
        list.dragFrom = -1
        list.dropAt = -1
        autoScroll.speed = 0
        if (from >= 0 && to >= 0 && to !== from && to !== from + 1) QueueModel.move(from, to)
    }
}
