import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"

// The Settings page: the sub-page in use, in a vertically scrolling, centred area. "Main" is at
// most 700 wide; the other sub-pages take the whole width.
Flickable {
    id: root
    objectName: "settingsBody"
    readonly property string page: SettingsPage.currPage
    contentWidth: width
    contentHeight: loader.height + 40
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ThemedScrollBar {}

    onPageChanged: contentY = 0

    Loader {
        id: loader
        objectName: "settingsSubPage"
        readonly property real available: root.width - 32
        width: root.page === "Main" ? Math.min(700, available) : available
        x: (root.width - width) / 2
        y: 16
        sourceComponent: root.page === "KeyBindings" ? keyBindings : root.page === "Log" ? log : main
    }

    Component { id: main; SettingsMain {} }
    Component { id: keyBindings; SettingsKeyBindings {} }
    Component { id: log; SettingsLog {} }
}
