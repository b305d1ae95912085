import QtQuick
import Corvane

// The floating bar of a multi-selection: how many tracks, clear, add to the queue, play next and,
// when they all come from one source, their further actions. Takes no space while nothing is selected.
Item {
    id: bar
    objectName: "selectionInfo"
    readonly property bool shown: SelectionState.count > 0

    implicitWidth: shown ? box.width + 16 : 0
    implicitHeight: shown ? box.height : 0

    Rectangle {
        id: box
        visible: bar.shown
        x: 8
        width: row.implicitWidth + 12
        height: row.implicitHeight + 12
        radius: 6
        color: AppearanceState.queueBtnColor
        border.width: 1
        border.color: AppearanceState.tint07

        Row {
            id: row
            anchors.centerIn: parent

            SelectionIconButton {
                objectName: "selectionClear"
                anchors.verticalCenter: parent.verticalCenter
                iconCodePoint: 58614
                onClicked: SelectionState.unselectAll()
            }
            Item { width: 10; height: 1 }
            Text {
                font.family: Theme.font.family
                objectName: "selectionCount"
                anchors.verticalCenter: parent.verticalCenter
                text: String(SelectionState.count)
                textFormat: Text.PlainText
                font.pixelSize: 16
                font.italic: !SelectionState.isSingleSource
                color: AppearanceState.textColor
            }
            Item { width: 16; height: 1 }
            SelectionIconButton {
                objectName: "selectionAddToQueue"
                anchors.verticalCenter: parent.verticalCenter
                iconCodePoint: Icons.codePoint("plus")
                iconSize: 18
                bordered: true
                onClicked: Menus.addSelectionToQueue()
            }
            Item { width: 4; height: 1 }
            SelectionIconButton {
                objectName: "selectionPlayNext"
                anchors.verticalCenter: parent.verticalCenter
                iconCodePoint: Icons.codePoint("chevron_right")
                iconSize: 18
                bordered: true
                onClicked: Menus.playSelectionNext()
            }
            Item { width: 4; height: 1; visible: more.visible }
            SelectionIconButton {
                id: more
                objectName: "selectionMore"
                anchors.verticalCenter: parent.verticalCenter
                visible: SelectionState.isSingleSource
                iconCodePoint: 57864
                iconWeight: Icons.Regular
                onClicked: SelectionState.act()
            }
        }
    }
}
