import QtQuick
import Corvane

// The window's snack bars: one at a time, in the order asked, each for the host's duration, floating
// above the content with the margins of the layout it was shown in. A horizontal swipe closes it early.
Item {
    id: host
    objectName: "snackBarHost"

    property var _queue: []
    property string text: ""
    readonly property bool showing: bar.visible

    function _enqueue(text) {
        _queue.push(text)
        if (!bar.visible) _next()
    }

    function _next() {
        if (_queue.length === 0) return
        text = _queue.shift()
        bar.wide = AppState.isWide
        bar.visible = true
        timer.restart()
    }

    function close() {
        timer.stop()
        bar.visible = false
        _next()
    }

    Connections {
        target: WindowHost
        function onSnackBarRequested(text) { host._enqueue(text) }
    }

    Timer {
        id: timer
        interval: WindowHost.snackBarDurationMs
        onTriggered: host.close()
    }

    Item {
        id: bar
        objectName: "snackBarArea"
        visible: false
        property bool wide: false
        readonly property real sideMargin: wide ? 25 : 15
        readonly property real bottomMargin: wide ? 90 : 50
        x: sideMargin
        width: host.width - 2 * sideMargin
        height: box.height
        y: host.height - bottomMargin - height

        Rectangle {
            id: box
            objectName: "snackBar"
            property real swipe: 0
            x: (bar.width - width) / 2 + (drag.active ? drag.translation.x : 0)
            width: label.width + 22
            height: label.height + 22
            color: AppearanceState.bgColor
            border.width: 1
            border.color: AppearanceState.primaryColor
            radius: 2

            Text {
                id: label
                objectName: "snackBarText"
                x: 11
                y: 11
                width: Math.min(implicitWidth, bar.width - 22)
                text: host.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: AppearanceState.textColor
                font: Theme.font
            }

            DragHandler {
                id: drag
                target: null
                yAxis.enabled: false
                onTranslationChanged: if (active) box.swipe = translation.x
                onActiveChanged: {
                    if (active) return
                    if (Math.abs(box.swipe) > Math.min(80, bar.width / 4)) host.close()
                    box.swipe = 0
                }
            }
        }
    }
}
