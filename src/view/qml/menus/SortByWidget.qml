import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Corvane
import "../components"

// The sort button of the library's pages ("FsSource" pages that offer orders): a menu of the
// orders, the current one in the primary colour; a choice closes the menu, then re-sorts.
Item {
    id: widget
    objectName: "sortByWidget"
    readonly property bool shown: Menus.showsSort

    implicitWidth: shown ? 6 + 40 + 2 : 0
    implicitHeight: shown ? 40 : 0

    // Opens the menu for a tap at (x, y) in window coordinates: its right edge at x, below the
    // tap, or above it when the tap is at the bottom; always inside the window.
    function showSortByContextMenu(x, y) {
        const h = T.Overlay.overlay ? T.Overlay.overlay.height : 0
        menu.tapX = x
        menu.y = y + 8 > h ? y - 30 : y + 10
        menu.open()
    }

    ButtonBase {
        objectName: "sortByButton"
        visible: widget.shown
        x: 6
        width: 40
        height: 40
        contentItem: Icon {
            codePoint: 58436
            weight: Icons.Thin
            size: 22
            color: AppearanceState.textColor
        }
        background: Rectangle {
            radius: 4
            color: "transparent"
            HoverOverlay { visible: parent.parent.hovered }
        }
        onReleased: {
            const at = mapToItem(null, width / 2, height / 2)
            ViewLog.debug("sort")
            widget.showSortByContextMenu(at.x, at.y)
        }
    }

    Popup {
        id: menu
        objectName: "sortMenu"
        property real tapX: 0
        parent: T.Overlay.overlay
        x: Math.max(0, tapX - width)
        modal: true
        dim: false
        margins: 0
        padding: 4
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        // Escape closes it without the menu taking the keyboard focus.
        Shortcut {
            sequences: [StandardKey.Cancel]
            enabled: menu.opened
            onActivated: menu.close()
        }

        background: Rectangle {
            radius: 5
            color: Theme.menuColor
            border.width: 1
            border.color: AppearanceState.tint07
        }

        contentItem: Column {
            id: rows
            Repeater {
                id: repeater
                model: Menus.sortItems
                delegate: ButtonBase {
                    id: row
                    objectName: "sortRow"
                    required property var modelData
                    required property int index
                    readonly property bool isCurrent: modelData.current
                    readonly property bool ascending: modelData.ascending
                    readonly property color tint: isCurrent ? AppearanceState.primaryColor : AppearanceState.textColor
                    text: modelData.label
                    width: Math.max(rows.widest, implicitWidth)
                    leftPadding: 12
                    rightPadding: 12
                    topPadding: 6
                    bottomPadding: 6
                    contentItem: Row {
                        spacing: 8
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.text
                            textFormat: Text.PlainText
                            font: row.font
                            color: row.tint
                        }
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            codePoint: row.ascending ? 57406 : 57486
                            weight: Icons.Thin
                            size: 18
                            color: row.tint
                        }
                    }
                    background: Rectangle {
                        radius: 4
                        color: "transparent"
                        HoverOverlay { visible: row.hovered }
                    }
                    onClicked: {
                        const sortBy = modelData.sortBy
                        menu.close()
                        Menus.setSortItem(sortBy)
                    }
                }
            }
            readonly property real widest: {
                let w = 0
                for (let i = 0; i < repeater.count; ++i) {
                    const item = repeater.itemAt(i)
                    if (item) w = Math.max(w, item.implicitWidth)
                }
                return w
            }
        }
    }
}
