import QtQuick
import Corvane

// A one-line text too wide for its box, moving right to left in a loop: 2 s still at the start
// of every pass, then 120 px a second. The second copy stands where the first one started, so
// the jump back is not seen. It ticks only from its first frame on and only while visible.
Item {
    id: root
    objectName: "scrollingText"
    property string text
    property font font
    property color color: AppearanceState.textColor
    // The measured one-line width of the text.
    property real textWidth
    property real offset: 0
    property int pauseTicks: 40
    property bool _framed: false
    readonly property real _passWidth: textWidth + 20 + 60
    readonly property bool isTicking: ticker.running

    clip: true
    implicitHeight: first.implicitHeight

    Connections {
        target: root.Window.window
        enabled: !root._framed
        function onAfterRendering() { root._framed = true }
    }

    Timer {
        id: ticker
        interval: 50
        repeat: true
        running: root._framed && root.visible && root.Window.window !== null && root.Window.window.visible
        onTriggered: {
            if (root.pauseTicks > 0) {
                --root.pauseTicks
            } else if (root.offset >= root._passWidth) {
                root.offset = 0
                row.jumping = true
                row.x = 0
                row.jumping = false
                root.pauseTicks = 40
            } else {
                root.offset += 6
                row.x = -root.offset
            }
        }
    }

    Row {
        id: row
        property bool jumping: false
        spacing: 60
        Behavior on x {
            enabled: !row.jumping
            NumberAnimation { duration: 50; easing.type: Easing.Linear }
        }
        Text {
            id: first
            width: root.textWidth + 20
            text: root.text
            textFormat: Text.PlainText
            wrapMode: Text.NoWrap
            font: root.font
            color: root.color
        }
        Text {
            width: root.textWidth + 20
            text: root.text
            textFormat: Text.PlainText
            wrapMode: Text.NoWrap
            font: root.font
            color: root.color
        }
    }
}
