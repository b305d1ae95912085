import QtQuick
import Corvane

// The narrow layout's container: the main content with the sidebar sliding in from the left and
// the queue page from the right. Both follow a horizontal drag and snap open or closed on release;
// Qt's Drawer decides differently, hence this one.
Item {
    id: drawers
    objectName: "drawers"

    default property alias content: main.data
    property Component drawer: null
    property Component endDrawer: null
    property bool isDragEnabled: true

    readonly property alias leftValue: left.value
    readonly property alias rightValue: right.value
    readonly property alias leftStatus: left.status
    readonly property alias rightStatus: right.status
    readonly property bool isScrimShown: left.status !== "dismissed" || right.status !== "dismissed"

    function openDrawer() { left.run(1) }
    function closeDrawer() { left.run(0) }
    function openEndDrawer() { right.run(1) }
    function closeEndDrawer() { right.run(0) }

    // An animation controller: 0 closed, 1 open, 200 ms a full run, the statuses of a run.
    component Controller: QtObject {
        id: c
        property real value: 0
        property string status: "dismissed"
        property bool forward: true
        property NumberAnimation _anim: NumberAnimation {
            target: c
            property: "value"
            onFinished: c._rest()
        }
        function _rest() {
            status = value >= 1 ? "completed" : value <= 0 ? "dismissed" : (forward ? "forward" : "reverse")
        }
        function set(v) {
            _anim.stop()
            value = Math.max(0, Math.min(1, v))
            _rest()
        }
        function run(to) {
            _anim.stop()
            if (value === to) { _rest(); return }
            forward = to > value
            status = forward ? "forward" : "reverse"
            _anim.from = value
            _anim.to = to
            _anim.duration = 200 * Math.abs(to - value)
            _anim.start()
        }
    }

    Controller { id: left }
    Controller { id: right }

    property real _dragStart: 0
    property real _leftOffset: 0
    property real _rightOffset: 0
    property real _lastX: 0
    property bool _cancelled: false

    function _dragStarted(x) {
        _dragStart = x
        _lastX = x
        _leftOffset = left.value
        _rightOffset = right.value
    }
    function _dragUpdated(x) {
        _lastX = x
        const dx = x - _dragStart
        if (left.status !== "dismissed") left.set(_leftOffset + dx / (0.85 * width))
        else if (right.status === "dismissed" && dx > 0) left.set(_leftOffset + dx / (0.85 * width))
        else right.set(_rightOffset - dx / width)
    }
    function _decide(controller, towardsOpen) {
        const open = towardsOpen ? controller.value >= 0.1 : controller.value > 0.8
        controller.run(open ? 1 : 0)
    }
    function _dragEnded(x) {
        const dx = x - _dragStart
        if (right.status === "dismissed") _decide(left, dx > 0)
        // Tested after the left decision has run.
        if (left.status === "dismissed") _decide(right, dx < 0)
    }

    Item {
        id: main
        objectName: "drawersContent"
        anchors.fill: parent
    }

    Rectangle {
        objectName: "drawerScrim"
        anchors.fill: parent
        visible: drawers.isScrimShown
        color: Qt.rgba(0, 0, 0, 66 / 255)
        // Takes the taps under it and does nothing with them.
        MouseArea { anchors.fill: parent }
    }

    Item {
        objectName: "leftDrawer"
        width: 0.85 * drawers.width
        height: drawers.height
        x: -width * (1 - left.value)
        visible: left.value > 0
        Loader {
            anchors.fill: parent
            active: drawers.drawer !== null
            sourceComponent: drawers.drawer
        }
    }

    Rectangle {
        objectName: "rightDrawer"
        width: drawers.width
        height: drawers.height
        x: width * (1 - right.value)
        visible: right.value > 0
        color: "black"
        Loader {
            anchors.fill: parent
            active: drawers.endDrawer !== null
            sourceComponent: drawers.endDrawer
        }
    }

    // On the container: its handlers see the presses its layers' buttons take, and take them over
    // only once they become a horizontal drag.
    DragHandler {
        id: drag
        target: null
        xAxis.enabled: true
        yAxis.enabled: false
        enabled: drawers.isDragEnabled
        onActiveChanged: {
            if (active) {
                drawers._cancelled = false
                drawers._dragStarted(centroid.scenePressPosition.x)
                drawers._dragUpdated(centroid.scenePosition.x)
            } else if (!drawers._cancelled) {
                drawers._dragEnded(drawers._lastX)
            }
        }
        onCentroidChanged: if (active) drawers._dragUpdated(centroid.scenePosition.x)
        onCanceled: drawers._cancelled = true
    }
}
