import QtQuick
import Corvane
import "../components"
import "../main"
import "../contents"
import "../controls"
import "../menus"

// The narrow layout: the app bar over the page body, on source pages the player sheet and the
// source's tab bar; the sidebar and the queue slide in over it.
Rectangle {
    id: page
    objectName: "mainPage"
    color: AppearanceState.bgColorOrTransparent

    readonly property bool isSourcePage: AppState.page === 4
    readonly property real tabBar: AppState.sourceNavType === "tabs" ? 46 : 0
    readonly property bool playerShown: isSourcePage && !PlaybackState.isIdle
    // No safe-area insets on a desktop window.
    readonly property real insetTop: 0
    readonly property real insetBottom: 0

    MainPopScope {
        anchors.fill: parent

        Drawers {
            id: drawersItem
            anchors.fill: parent
            isDragEnabled: AppState.controlsSheetDegree === 0 && !AppState.isWebViewPage
            drawer: Component { SlidingSidebar {} }
            endDrawer: Component { QueuePage {} }

            onLeftStatusChanged: AppState.isDrawerOpened = leftStatus === "completed"
            onRightStatusChanged: AppState.isEndDrawerOpened = rightStatus === "completed"
            Component.onCompleted: MainLayout.attachDrawers(drawersItem)
            Component.onDestruction: MainLayout.detachDrawers(drawersItem)

            Column {
                anchors.fill: parent

                MainAppBar {
                    id: appBar
                    width: parent.width
                    drawers: drawersItem
                }

                Loader {
                    id: searchTabs
                    active: page.isSourcePage && AppState.sourceNavType === "searchTabs"
                    height: active ? 33 : 0
                    width: parent.width
                    sourceComponent: TopTabs {
                        labels: AppState.sourceSearchTabs
                        currentIndex: AppState.sourceSearchTabIdx
                        alignStart: AppState.isWide
                        tapCallback: function (index) { MainLayout.chooseSearchTab(index); return false }
                    }
                }

                Item {
                    id: body
                    objectName: "pageBody"
                    width: parent.width
                    height: parent.height - appBar.height - searchTabs.height

                    Loader {
                        anchors.fill: parent
                        active: page.isSourcePage
                        sourceComponent: SourceContents {}
                    }

                    ManagementBody {
                        anchors.fill: parent
                        active: !page.isSourcePage
                    }

                    SelectionInfo {
                        objectName: "narrowSelectionSlot"
                        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom }
                        anchors.bottomMargin: page.insetBottom + 20 + page.tabBar + (page.playerShown ? 60 : 0)
                        visible: page.isSourcePage
                    }
                }
            }

            // The sheet exists only while something can play: it holds the sheet controller meanwhile.
            Loader {
                id: sheet
                anchors.fill: parent
                active: page.playerShown
                readonly property real minSize: MainLayout.sheetMinSize(69 + page.tabBar, page.height - page.insetBottom - page.insetTop)
                readonly property real sheetSize: item ? item.sheetSize : -1
                sourceComponent: BottomControls { minSize: sheet.minSize }
            }

            ScrolledOpacityAnimation {
                objectName: "tabBarFade"
                visible: page.isSourcePage && page.tabBar > 0
                anchors { left: parent.left; bottom: parent.bottom }
                width: parent.width
                height: 46
                sheetSize: page.playerShown ? sheet.sheetSize : -1
                fadeStart: sheet.minSize
                fadeEnd: 0.24

                Rectangle {
                    objectName: "tabBar"
                    anchors.fill: parent
                    color: AppearanceState.bgColor
                    Tabs { anchors.fill: parent; barHeight: 46 }
                }
            }
        }
    }
}
