import QtQuick
import Corvane
import "../../view/qml/main"
import "../../view/qml/contents"

// The wide page body of a source, by its navigation type: the contents with the tab bar below,
// the contents alone, or the search tabs above the contents.
Item {
    id: body
    objectName: "bodyWide"
    readonly property string navType: AppState.sourceNavType
    readonly property bool showSearchTabs: navType === "searchTabs" && AppState.sourceSearchTabs.length > 0
                                           && AppState.sourceSearchTabIdx >= 0

    Loader {
        id: searchTabs
        active: body.showSearchTabs
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: active ? 33 : 0
        sourceComponent: TopTabs {
            labels: AppState.sourceSearchTabs
            currentIndex: AppState.sourceSearchTabIdx
            alignStart: AppState.isWide
            tapCallback: function (index) { MainLayout.chooseSearchTab(index); return false }
        }
    }

    SourceContents {
        anchors { left: parent.left; right: parent.right; top: searchTabs.bottom; bottom: tabs.top }
    }

    Tabs {
        id: tabs
        visible: body.navType === "tabs" && implicitHeight > 0
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: visible ? implicitHeight : 0
    }
}
