import QtQuick
import QtQuick.Controls.Basic
import Corvane

// The centred circular progress indicator of loading pages.
BusyIndicator {
    id: spinner
    property real side: 35
    property real strokeWidth: 3
    implicitWidth: side
    implicitHeight: side
    running: visible
    contentItem: Item {
        implicitWidth: 35
        implicitHeight: 35
        Canvas {
            id: arc
            anchors.fill: parent
            readonly property real strokeWidth: spinner.strokeWidth
            onStrokeWidthChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.lineWidth = strokeWidth
                ctx.strokeStyle = AppearanceState.primaryColor
                ctx.lineCap = "round"
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, (width - strokeWidth) / 2, 0, Math.PI * 1.4)
                ctx.stroke()
            }
            RotationAnimator on rotation {
                from: 0; to: 360; duration: 1000; loops: Animation.Infinite
                running: arc.visible
            }
        }
    }
}
