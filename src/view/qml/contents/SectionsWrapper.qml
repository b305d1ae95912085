import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"
import "../tiles"
import "../main"

// One music page as the scrolling body: the page header, then the first section's items as one
// list of 68 px rows (list form) or every section with its grid (sections form).
PreloaderWrapper {
    id: root
    objectName: "sectionsWrapper"

    readonly property bool isListForm: ContentsState.isListForm
    readonly property real padHor: AppearanceState.contentPaddingBaseHor
    // By the window's width and the stored column settings, not the live body width.
    readonly property bool contentWide: (MainLayout.columnsVersion, MainLayout.checkContentWide(Window.window ? Window.window.width : 0))
    // The viewport keyboard navigation counts with: the list's height plus the header's.
    readonly property real navViewport: list.height + ContentsState.headerHeight

    function laidOut() {
        ContentsState.pageLaidOut()
        ContentsState.logBuild("SectionsWrapper")
    }
    onWidthChanged: laidOut()
    onHeightChanged: laidOut()
    onNavViewportChanged: if (isListForm) ContentsState.setListViewport(navViewport)
    Component.onDestruction: ContentsState.setListViewport(0)

    Connections {
        target: ContentsState
        function onJumpRequested(offset) {
            if (root.isListForm) list.contentY = list.originY + offset
            // Stored at once, as a scroll end would.
            root.reportScrollEnd()
        }
    }

    function reportScrollEnd() {
        const offset = list.contentY - list.originY
        const maxExtent = Math.max(0, list.contentHeight - list.height)
        ContentsState.onScrollEnd(offset, 0, maxExtent, root.isListForm ? root.navViewport : list.height)
    }

    ListView {
        id: list
        objectName: root.isListForm ? "itemsListView" : "sectionsColumn"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.DragAndOvershootBounds
        flickableDirection: Flickable.VerticalFlick
        reuseItems: true
        cacheBuffer: 680
        model: root.isListForm ? ContentsState.listModel : ContentsState.sections
        ScrollBar.vertical: ThemedScrollBar {}

        header: Item {
            width: list.width
            height: pageHeader.visible ? pageHeader.height : 0
            PageHeader {
                id: pageHeader
                width: parent.width
                visible: ContentsState.hasHeader
                title: ContentsState.headerTitle
                subtitle: ContentsState.headerSubtitle
                hasPicture: ContentsState.headerHasPicture
                picture: ContentsState.headerPicture
                actionText: ContentsState.headerActionText
                actionIcon: ContentsState.headerActionIcon
                onActionClicked: ContentsState.runHeaderAction()
            }
            Item { width: 1; height: root.isListForm ? 0 : 8 }
        }

        footer: Item {
            width: list.width
            height: (root.isListForm ? 0 : 110) + (AppState.isWide ? 0 : 118)
        }

        delegate: root.isListForm ? rowDelegate : sectionDelegate

        onMovementEnded: root.reportScrollEnd()
        onFlickEnded: root.reportScrollEnd()

        // Re-entered pages open at their stored offset, clamped to a list that got shorter.
        function restore() {
            const maxExtent = Math.max(0, contentHeight - height)
            contentY = originY + Math.min(ContentsState.scrollPos, maxExtent)
        }
        Component.onCompleted: {
            root.laidOut()
            if (root.isListForm) {
                ContentsState.logBuild("MusicslistView")
                ContentsState.setListViewport(root.navViewport)
            }
            Qt.callLater(restore)
        }
    }

    Component {
        id: rowDelegate
        ItemTile {
            width: list.width - 2 * root.padHor
            x: root.padHor
            height: 68
            itemsModel: ContentsState.listModel
            kind: isTrack && root.contentWide ? 1 : 0
            focused: index === ContentsState.focusRow
        }
    }

    Component {
        id: sectionDelegate
        Section {
            required property var modelData
            descr: modelData
            x: root.padHor
            width: list.width - 2 * root.padHor - 4
            topPad: AppState.isWide ? 16 : 6
            bottomPad: AppState.isWide ? 26 : 18
            contentWide: root.contentWide
        }
    }

    PullToRefresh {
        flickable: list
        refreshing: ContentsState.isRefreshing
        onRefreshRequested: ContentsState.refresh()
    }

    CustomActionButton {
        objectName: "pageActionButton"
        visible: ContentsState.hasPageAction
        text: ContentsState.pageActionText
        iconCodePoint: ContentsState.pageActionIcon !== "" ? Icons.codePoint(ContentsState.pageActionIcon) : -1
        onClicked: ContentsState.runPageAction()
    }
}
