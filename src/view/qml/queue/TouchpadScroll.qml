import QtQuick

// Touchpad scrolling of a list, done here: Qt's Flickable drops a touchpad scroll that begins at
// its top bound. A scroll ends (as a user's scroll of the list) once no motion came for 150 ms.
WheelHandler {
    id: handler
    objectName: "touchpadScroll"
    property Flickable flickable: null
    signal scrollStarted()
    signal scrollEnded()

    acceptedDevices: PointerDevice.TouchPad
    target: null
    property bool _scrolling: false

    onWheel: (event) => {
        const f = flickable
        const dy = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 8
        if (!f || dy === 0) return
        if (!_scrolling) {
            _scrolling = true
            handler.scrollStarted()
        }
        const top = f.originY
        const bottom = Math.max(top, f.originY + f.contentHeight - f.height)
        f.contentY = Math.max(top, Math.min(bottom, f.contentY - dy))
        ending.restart()
    }

    property Timer _ending: Timer {
        id: ending
        interval: 150
        onTriggered: {
            handler._scrolling = false
            handler.scrollEnded()
        }
    }
}
