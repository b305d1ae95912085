import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"

// The places to go: the four pages, then the music sources, from the application state's one
// entry list (the same list runs the taps). Rows are 58 high; the keyboard-focused row is tinted.
Rectangle {
    id: sidebar
    objectName: "sidebar"
    property bool isWide: false

    color: AppearanceState.bgColorOrTransparent

    readonly property bool isFocused: FocusManagerState.stateName === "SidebarNav"
    readonly property int focusedIndex: isFocused ? FocusManagerState.sidebarIndex : -1

    ListView {
        id: list
        objectName: "sidebarList"
        anchors { fill: parent; leftMargin: sidebar.isWide ? 4.5 : 0; topMargin: sidebar.isWide ? 4 : 0 }
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // The language relabels the entries at once.
        model: (Theme.lang.code, AppState.sidebarEntries)
        delegate: ListButton {
            required property int index
            required property var modelData
            objectName: "sidebarEntry"
            width: ListView.view.width
            height: 58
            text: modelData.title
            iconCodePoint: Icons.glyphs[modelData.icon] !== undefined ? Icons.glyphs[modelData.icon] : -1
            isFocused: index === sidebar.focusedIndex
            trailing: modelData.badge ? badge : null
            onClicked: FocusManagerState.onSidebarClick(index)
        }
        onMovementEnded: MainLayout.onSidebarScrollEnd()
        ScrollBar.vertical: ThemedScrollBar {}
        Component.onCompleted: MainLayout.attachSidebarList(list)
        Component.onDestruction: MainLayout.detachSidebarList(list)
    }

    Component {
        id: badge
        Icon {
            objectName: "sidebarBadge"
            codePoint: Icons.glyphs.download
            weight: Icons.Fill
            size: 26
            color: AppearanceState.subtitleColor
        }
    }
}
