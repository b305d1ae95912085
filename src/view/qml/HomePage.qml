import QtQuick
import Corvane
import "pages"
import "../../wide_view/pages"

// The home screen: the wide layout when the window is more than 768 wide and more than 500 high,
// the narrow one otherwise. The layouts are different components, so a switch drops the other's
// whole tree.
Item {
    id: home
    objectName: "homePage"

    readonly property bool isWide: width > 768 && height > 500

    function _relayout() {
        if (width <= 0 || height <= 0) return
        WindowHost.setLayout(isWide)
        const wanted = isWide ? wideLayout : narrowLayout
        if (layout.sourceComponent === wanted) return
        // The narrow sheets and the app bar's search box go with their layout: collapsed and
        // closed now, nothing of the dying page can leave them open (a back arrow, swallowed back
        // presses) in the wide one.
        if (isWide) {
            ControlsSheetController.reset()
            QueueSheetController.reset()
            AppState.isSearchShown = false
        }
        layout.sourceComponent = wanted
    }

    onWidthChanged: _relayout()
    onHeightChanged: _relayout()
    Component.onCompleted: _relayout()

    Loader {
        id: layout
        objectName: "layoutLoader"
        anchors.fill: parent
    }

    Component {
        id: narrowLayout
        MainPage {}
    }

    Component {
        id: wideLayout
        MainPageWide {}
    }
}
