import QtQuick
import Corvane

// A text on one line when it fits in maxWidth, else a scrolling text of it.
Item {
    id: root
    objectName: "textOrScrolling"
    property string text
    property font font
    property color color: AppearanceState.textColor
    property real maxWidth
    readonly property real textWidth: metrics.advanceWidth
    readonly property bool isScrolling: textWidth > maxWidth

    implicitWidth: Math.min(textWidth, maxWidth)
    implicitHeight: metrics.height

    TextMetrics {
        id: metrics
        font: root.font
        text: root.text
    }

    Loader {
        anchors.fill: parent
        sourceComponent: root.isScrolling ? scrolling : plain
    }

    Component {
        id: plain
        Text {
            objectName: "plainText"
            text: root.text
            textFormat: Text.PlainText
            wrapMode: Text.NoWrap
            horizontalAlignment: Text.AlignHCenter
            font: root.font
            color: root.color
        }
    }

    Component {
        id: scrolling
        ScrollingText {
            text: root.text
            font: root.font
            color: root.color
            textWidth: root.textWidth
        }
    }
}
