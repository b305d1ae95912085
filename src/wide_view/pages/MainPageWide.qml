import QtQuick
import Corvane
import "../../view/qml/components"
import "../../view/qml/main"
import "../../view/qml/queue"
import "../main"
import "../controls"

// The wide layout: the header, a line, then the sidebar | body | right panel row with resizeable
// separators, and the player bar along the bottom; an optional wallpaper behind everything.
Rectangle {
    id: page
    objectName: "mainPageWide"
    color: AppearanceState.bgColorOrTransparent

    // Read once per page: a switch from the narrow layout reads them again.
    property real sidebarWidthPercentage: MainLayout.storedSidebarWidth()
    property real rightPanelWidthPercentage: MainLayout.storedRightPanelWidth()
    property bool isRightPanelOpen: MainLayout.storedRightPanelOpen()
    readonly property bool isSourcePage: AppState.page === 4
    readonly property real _separators: 9 + (isRightPanelOpen ? 9 : 0)
    // The content column keeps room: the panel gives way first, then the sidebar.
    readonly property var _fitted: MainLayout.fitColumns(width, sidebarWidthPercentage * width,
                                                         isRightPanelOpen ? rightPanelWidthPercentage * width : 0,
                                                         _separators, 200)

    function _toggleRightPanel() {
        isRightPanelOpen = !isRightPanelOpen
        MainLayout.saveRightPanelOpen(isRightPanelOpen)
        if (!isRightPanelOpen) FocusManagerState.focusBody()
    }

    Image {
        id: wallpaper
        objectName: "wallpaper"
        anchors.fill: parent
        visible: status === Image.Ready
        asynchronous: true
        fillMode: Image.PreserveAspectCrop
        sourceSize: Qt.size(page.width, page.height)
        source: MainLayout.fileUrl(AppearanceState.bgImagePath)
        onStatusChanged: if (status === Image.Error) MainLayout.logDecorationError("cannot read " + AppearanceState.bgImagePath)
        // The menus are translucent only over a wallpaper that shows.
        onVisibleChanged: Theme.wallpaperShown = visible
        Component.onDestruction: Theme.wallpaperShown = false
    }
    Rectangle {
        anchors.fill: parent
        visible: wallpaper.visible
        color: Qt.rgba(AppearanceState.bgColor.r, AppearanceState.bgColor.g, AppearanceState.bgColor.b, AppearanceState.bgAlpha / 255)
    }

    Header {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        title: AppState.headlineTitle
        showSearch: page.isSourcePage
        isRightPanelOpen: page.isRightPanelOpen
        onRightPanelToggle: page._toggleRightPanel()
    }

    Rectangle {
        id: line
        anchors { left: parent.left; right: parent.right; top: header.bottom }
        height: 1
        color: AppearanceState.separatorColor
    }

    Item {
        id: columns
        objectName: "wideColumns"
        anchors { left: parent.left; right: parent.right; top: line.bottom; bottom: controls.top }

        Sidebar {
            id: sidebar
            anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
            width: page._fitted[0]
            isWide: true
        }

        ResizeableSeparator {
            id: sidebarSeparator
            objectName: "sidebarSeparator"
            anchors { left: sidebar.right; top: parent.top; bottom: parent.bottom }
            width: 9
            onDragUpdate: dx => page.sidebarWidthPercentage = MainLayout.calcWidth(page.sidebarWidthPercentage, page.width, -dx, 0.15, 0.3)
            onDragEnd: MainLayout.saveSidebarWidth(page.sidebarWidthPercentage)
        }

        MainPopScope {
            id: body
            objectName: "pageBody"
            anchors { left: sidebarSeparator.right; right: page.isRightPanelOpen ? panelSeparator.left : parent.right; top: parent.top; bottom: parent.bottom }
            Rectangle {
                anchors.fill: parent
                color: AppearanceState.bgColorOrTransparent
                Loader {
                    anchors.fill: parent
                    active: page.isSourcePage
                    sourceComponent: BodyWide {}
                }
                ManagementBody {
                    anchors.fill: parent
                    active: !page.isSourcePage
                }
            }
        }

        ResizeableSeparator {
            id: panelSeparator
            objectName: "panelSeparator"
            visible: page.isRightPanelOpen
            anchors { right: rightPanel.left; top: parent.top; bottom: parent.bottom }
            width: 9
            onDragUpdate: dx => page.rightPanelWidthPercentage = MainLayout.calcWidth(page.rightPanelWidthPercentage, page.width, dx, 0.2, 0.4)
            onDragEnd: MainLayout.saveRightPanelWidth(page.rightPanelWidthPercentage)
        }

        Rectangle {
            id: rightPanel
            objectName: "rightPanel"
            visible: page.isRightPanelOpen
            anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
            width: page.isRightPanelOpen ? page._fitted[1] : 0
            color: AppearanceState.bgColorOrTransparent
            QueueOrLyrics {
                anchors.fill: parent
                isPopOnEmpty: false
                isInControlsSheet: false
            }
        }
    }

    BottomControlsWide {
        id: controls
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: implicitHeight
    }
}
