import QtQuick
import Corvane

// A centred text of the top tab bar. After its first frame it reports its box in window
// coordinates once, so the bar can measure its tabs.
ButtonBase {
    id: control
    objectName: "filterButton"
    signal rendered(rect box)
    property bool _reported: false

    padding: 8

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: AppearanceState.textColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: 4
        color: "transparent"
        HoverOverlay { radius: parent.radius; visible: control.hovered }
    }

    Connections {
        target: control.Window.window
        enabled: !control._reported
        function onFrameSwapped() {
            control._reported = true
            const origin = control.mapToItem(null, 0, 0)
            control.rendered(Qt.rect(origin.x, origin.y, control.width, control.height))
        }
    }
}
