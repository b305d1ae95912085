import QtQuick
import Corvane
import "../nowplaying"

// The narrow player sheet: collapsed at minSize it shows the mini bar, which fades out as the
// sheet opens (gone from 0.3 of the height on); the now-playing page lies under it.
Item {
    id: root
    objectName: "bottomControls"
    // The collapsed height as a fraction of the available height.
    property real minSize: height > 0 ? Math.min(1, 66 / height) : 0.1
    property real topInset: 0
    property real bottomInset: 0
    readonly property real _fadeEnd: 0.3
    readonly property real _open: ControlsSheetController.size
    // The sheet's size for what fades with it (the tab bar).
    readonly property real sheetSize: ControlsSheetController.size
    readonly property real miniBarOpacity: _fadeEnd <= minSize ? (_open <= minSize + 0.001 ? 1 : 0)
                                           : 1 - Math.max(0, Math.min(1, (_open - minSize) / (_fadeEnd - minSize)))

    function _build() {
        const ctrl = ControlsSheetController
        const wasAttached = ctrl.isAttached
        ctrl.setBounds(minSize, 1.0)
        // Recorded closed while taller than a smaller new minimum: back to the initial size.
        if (wasAttached && AppState.controlsSheetDegree === 0 && ctrl.size > ctrl.minSize) ctrl.reset()
    }

    onMinSizeChanged: if (_attached) _build()
    property bool _attached: false
    Component.onCompleted: {
        // A new sheet starts collapsed unless the state holds it open; asked before the new
        // bounds can move the size.
        const wasClosed = AppState.controlsSheetDegree === 0
        _build()
        ControlsSheetController.attach()
        _attached = true
        if (wasClosed) ControlsSheetController.reset()
    }
    Component.onDestruction: if (_attached) ControlsSheetController.detach()

    BottomSheet {
        id: sheet
        controller: ControlsSheetController
        availableHeight: root.height
        onTapped: (x, y) => {
            if (miniBar.visible && y <= miniBar.height) {
                ViewLog.view("animateTo 1.0")
                ControlsSheetController.animateTo(1.0)
            }
        }

        // The sheet's surface: nothing of the page shows through below the mini bar.
        Rectangle {
            objectName: "bottomControlsSurface"
            width: parent.width
            height: parent.height
            color: AppearanceState.bgColor
        }

        PlaybackControlsBody {
            objectName: "playbackControlsBody"
            width: parent.width
            height: root.height - root.topInset - root.bottomInset
            visible: ControlsSheetController.size > ControlsSheetController.minSize + 0.001
            onCollapse: {
                ViewLog.view("To=" + root.minSize)
                ControlsSheetController.animateTo(root.minSize)
            }
        }

        BottomControlsBody {
            id: miniBar
            width: parent.width
            opacity: root.miniBarOpacity
            visible: opacity > 0
        }
    }
}
