import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"
import "../tiles"

// One entry of the queue: the shared row inside a row that a horizontal swipe removes.
SwipeDelegate {
    id: row
    objectName: "queueRow"

    required property int index
    required property string title
    required property string subtitle
    required property string picture
    required property bool isCurrent
    required property bool isLoading
    required property bool isSelected
    property Item queueView
    property Item listView

    readonly property bool _isDragged: listView && listView.dragFrom === index

    height: 68
    padding: 0
    focusPolicy: Qt.NoFocus
    swipe.enabled: SelectionState.count === 0
    z: _isDragged ? 5 : 0
    opacity: _isDragged ? 0.85 : 1

    background: Rectangle { color: "transparent" }
    swipe.left: Item { width: row.width; height: row.height }
    swipe.right: Item { width: row.width; height: row.height }
    swipe.onCompleted: QueueModel.remove(index)

    ListView.onReused: { swipe.close(); slideBack.stop(); flyOut.stop(); slide.x = 0 }

    Connections {
        target: QueueModel
        // A removal that playback refused puts the row back.
        function onRemoved(removedIndex, done) {
            if (done || removedIndex !== row.index) return
            row.swipe.close()
            flyOut.stop()
            slideBack.start()
        }
    }

    transform: [
        Translate { id: dragShift; y: 0 },
        Translate { id: slide; x: 0 }
    ]

    NumberAnimation {
        id: flyOut
        target: slide
        property: "x"
        duration: 120
        easing.type: Easing.OutCubic
        onFinished: QueueModel.remove(row.index)
    }
    NumberAnimation {
        id: slideBack
        target: slide
        property: "x"
        to: 0
        duration: 150
        easing.type: Easing.OutCubic
    }

    contentItem: TileBase {
        objectName: "queueTile"
        title: row.title
        subtitle: row.subtitle
        picture: row.picture
        current: row.isCurrent
        loading: row.isLoading
        selected: row.isSelected
        focused: FocusManagerState.stateName === "QueueNav" && FocusManagerState.queueIndex === row.index
        showCheckbox: SelectionState.count !== 0
        trailing: handleComponent
        onTapped: QueueModel.tap(row.index)
        onLongPressed: QueueModel.toggleSelected(row.index)
        onSecondaryTapped: (hasPos, pos) => QueueModel.showActions(row.index, pos)
        onSelectToggled: QueueModel.toggleSelected(row.index)

        // A swipe with the mouse. It sits under the tile's own gestures, which take the press
        // (tap, long press, secondary click), and takes over once the pointer moves sideways.
        DragHandler {
            id: swiper
            objectName: "queueRowSwiper"
            target: null
            enabled: row.swipe.enabled
            yAxis.enabled: false
            property real dx: 0
            onTranslationChanged: if (active) { dx = translation.x; slide.x = dx }
            onActiveChanged: {
                if (active) {
                    slideBack.stop()
                    return
                }
                if (Math.abs(dx) > row.width / 2) {
                    flyOut.to = dx > 0 ? row.width : -row.width
                    flyOut.start()
                } else {
                    slideBack.start()
                }
                dx = 0
            }
        }
    }

    Component {
        id: handleComponent
        Item {
            objectName: "queueDragHandle"
            width: 32
            height: 48
            Icon {
                anchors.centerIn: parent
                codePoint: 0xeae2  // dots six vertical
                size: 22
                color: AppearanceState.textColor
            }
            DragHandler {
                id: drag
                target: null
                xAxis.enabled: false
                onTranslationChanged: {
                    if (!active) return
                    dragShift.y = translation.y
                    const p = parent.mapToItem(row.listView, centroid.position)
                    row.queueView.dragMoved(row.index, p.y)
                }
                onActiveChanged: {
                    if (active) return
                    dragShift.y = 0
                    row.queueView.dragEnded(row.index)
                }
            }
        }
    }
}
