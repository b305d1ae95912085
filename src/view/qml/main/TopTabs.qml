import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"

// A row of text tabs with an underline under the chosen one. The owner decides the index: a tap
// asks `tapCallback`, and only a true answer moves the underline at once.
Item {
    id: topTabs
    objectName: "topTabs"
    property var labels: []
    property int currentIndex: 0
    // function (int) -> bool
    property var tapCallback: null
    // Start in the wide layout, space-between in the narrow one.
    property bool alignStart: true

    property int currIdx: currentIndex
    onCurrentIndexChanged: currIdx = currentIndex
    readonly property real _pad: AppearanceState.contentPaddingBaseHor + 10
    // The chosen tab's item, found again whenever the tabs are rebuilt (new labels make new items,
    // and itemAt() alone does not tell a binding so).
    property Item _currentTab: null
    property int _builds: 0
    function _findCurrentTab() {
        _currentTab = currIdx >= 0 && currIdx < repeater.count ? repeater.itemAt(currIdx) : null
        ++_builds
    }
    onCurrIdxChanged: _findCurrentTab()
    readonly property bool _hasUnderline: _currentTab !== null

    implicitHeight: 33
    height: 33

    Rectangle {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 1
        color: AppearanceState.tint05
    }

    Flickable {
        id: flick
        anchors { fill: parent; leftMargin: topTabs._pad; rightMargin: topTabs._pad }
        contentWidth: Math.max(width, row.implicitWidth)
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.horizontal: ThemedScrollBar { height: 2 }

        Row {
            id: row
            height: parent.height
            readonly property real _natural: {
                let sum = topTabs._builds * 0
                for (let i = 0; i < repeater.count; ++i) if (repeater.itemAt(i)) sum += repeater.itemAt(i).width
                return sum
            }
            // Space-between spreads the free width; every tab but the last is followed by 24.
            spacing: !topTabs.alignStart && repeater.count > 1 ? Math.max(24, (flick.width - _natural) / (repeater.count - 1)) : 24
            Repeater {
                id: repeater
                model: topTabs.labels
                onItemAdded: topTabs._findCurrentTab()
                onItemRemoved: topTabs._findCurrentTab()
                FilterButton {
                    required property int index
                    required property string modelData
                    objectName: "topTab"
                    height: row.height
                    text: modelData
                    onClicked: {

                        if (topTabs.tapCallback && topTabs.tapCallback(index) === true) topTabs.currIdx = index
                    }
                }
            }
        }

        // The tabs' live boxes, so a later font or language change moves it too.
        Rectangle {
            id: underline
            objectName: "topTabsUnderline"
            visible: topTabs._hasUnderline
            y: flick.height - height
            height: 2
            color: AppearanceState.primaryColor
            x: topTabs._hasUnderline ? topTabs._currentTab.x : 0
            width: topTabs._hasUnderline ? topTabs._currentTab.width : 0
            Behavior on x { NumberAnimation { duration: 100; easing.type: Easing.OutCubic } }
            Behavior on width { NumberAnimation { duration: 100; easing.type: Easing.OutCubic } }
        }
    }
}
