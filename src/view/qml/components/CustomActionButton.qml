import QtQuick
import Corvane

// The page's floating action button, 42 from the right and 120 from the bottom of its parent: an
// icon box and, with a text, the text. A description without an icon shows its text alone.
ButtonBase {
    id: control
    objectName: "customActionButton"
    property int iconCodePoint: -1
    readonly property bool _hasIconBox: iconCodePoint >= 0 || text === ""

    // The button of an ActionBtnDescr: its icon name (thin), its text, its callback.
    function fromDescr(descr) {
        iconCodePoint = descr.icon ? Icons.codePoint(descr.icon) : -1
        text = descr.text || ""
    }

    anchors.right: parent ? parent.right : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.rightMargin: 42
    anchors.bottomMargin: 120
    padding: 0
    font.pixelSize: 16

    contentItem: Row {
        Item {
            visible: control._hasIconBox
            width: 48
            height: 48
            Icon {
                anchors.centerIn: parent
                codePoint: control.iconCodePoint
                weight: Icons.Thin
                size: 26
                color: AppearanceState.bgColor
            }
        }
        Item {
            visible: !control._hasIconBox
            width: 16
            height: 48
        }
        Text {
            visible: control.text !== ""
            height: 48
            verticalAlignment: Text.AlignVCenter
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: AppearanceState.bgColor
        }
        Item {
            visible: control.text !== ""
            width: 16
            height: 48
        }
    }

    background: Rectangle {
        radius: 40
        color: AppearanceState.primaryColor
        HoverOverlay { radius: parent.radius; visible: control.hovered }
    }
}
