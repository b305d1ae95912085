import QtQuick
import Corvane
import "../components"

// The current source's tab bar: one thin-icon tab button per tab, spread evenly; a press asks the
// state to choose the tab and the bar follows when the source reports it.
Item {
    id: tabs
    objectName: "sourceTabs"
    readonly property var _tabs: AppState.sourceTabs
    readonly property real _pad: AppearanceState.contentPaddingBaseHor + 10
    // A bar of fixed height (the narrow page's 46) keeps its buttons inside; -1 lets them be.
    property real barHeight: -1

    implicitHeight: _tabs.length > 0 ? row.implicitHeight + 8 : 0
    visible: _tabs.length > 0

    Rectangle {
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 1
        color: AppearanceState.separatorColor
    }

    Row {
        id: row
        anchors { left: parent.left; right: parent.right; leftMargin: tabs._pad; rightMargin: tabs._pad; verticalCenter: parent.verticalCenter }
        readonly property real _used: {
            let sum = 0
            for (let i = 0; i < repeater.count; ++i) if (repeater.itemAt(i)) sum += repeater.itemAt(i).implicitWidth
            return sum
        }
        spacing: repeater.count > 1 ? Math.max(0, (width - _used) / (repeater.count - 1)) : 0
        Repeater {
            id: repeater
            model: tabs._tabs
            TabButton {
                required property int index
                required property var modelData
                objectName: "sourceTab"
                height: tabs.barHeight < 0 ? implicitHeight : Math.min(implicitHeight, tabs.barHeight - 8)
                text: modelData.label
                iconName: modelData.icon
                isChosen: index === AppState.sourceTabIdx
                onClicked: MainLayout.chooseTab(index)
            }
        }
    }
}
