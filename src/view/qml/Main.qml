import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Templates as T
import Corvane

// The application shell: the always-dark theme from the appearance state, the home page, the
// modal routes and the snack bars over it.
ApplicationWindow {
    id: root
    objectName: "mainWindow"
    width: 1200
    height: 800
    minimumWidth: 320
    minimumHeight: 400
    visible: true
    title: "Corvane"
    color: AppearanceState.bgColor
    font: Theme.font

    // The colours of text are given per state: a role set for all states would also give a
    // control that is off the colour it has when on (Qt's pickers draw theirs from here).
    palette {
        window: AppearanceState.bgColor
        base: AppearanceState.bgColor
        alternateBase: AppearanceState.buttonColor
        placeholderText: AppearanceState.subtitleColor
        button: AppearanceState.buttonColor
        active {
            windowText: AppearanceState.textColor
            text: AppearanceState.textColor
            buttonText: AppearanceState.primaryColor
        }
        inactive {
            windowText: AppearanceState.textColor
            text: AppearanceState.textColor
            buttonText: AppearanceState.primaryColor
        }
        disabled {
            windowText: Theme.disabledColor
            text: Theme.disabledColor
            buttonText: Theme.disabledColor
        }
        brightText: "white"
        highlight: AppearanceState.focusColor
        highlightedText: AppearanceState.textColor
        link: AppearanceState.primaryColor
        linkVisited: AppearanceState.primaryColor
        light: AppearanceState.inactiveTrackColor
        midlight: AppearanceState.inactiveTrackColor
        mid: AppearanceState.separatorColor
        dark: Theme.backgroundColor
        shadow: "black"
        toolTipBase: AppearanceState.bgColor
        toolTipText: AppearanceState.textColor
    }

    HomePage {
        id: home
        anchors.fill: parent
    }

    RouteStack {
        id: routes
        anchors.fill: parent
    }

    SnackBarHost {
        id: snackBars
        anchors.fill: parent
    }

    // The platform's back action and Escape close the top overlay.
    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: routes.count > 0
        onActivated: WindowHost.dismissTopRoute()
    }

    FolderDialog {
        id: folderPicker
        objectName: "folderPicker"
        onAccepted: WindowHost.folderPicked(selectedFolder)
        onRejected: WindowHost.folderPickerCanceled()
        // Drawn inside the window: while it is open the keys go to it alone. Open chooses the
        // folder shown until a row is picked (the list's keeper).
        onVisibleChanged: Dialogs.pickerShown(folderPicker, visible)
    }

    Connections {
        target: WindowHost
        function onFolderPickerRequested() { folderPicker.open() }
    }

    // The pickers of fonts, wallpapers, plugin archives and the music folder open in the overlay.
    Item {
        id: pickerLook
        readonly property Item overlay: T.Overlay.overlay
        Connections {
            target: pickerLook.overlay
            function onChildrenChanged() {
                Theme.fitFilePickers(pickerLook.overlay)
                Dialogs.keepPickerLists(pickerLook.overlay)
            }
        }
    }

    // The ring over the picker button that has the keyboard focus, when its style draws none.
    Rectangle {
        id: pickerFocusRing
        objectName: "pickerFocusRing"
        readonly property Item target: Theme.pickerFocusRingTarget(root.activeFocusItem)
        parent: target ?? pickerLook
        anchors.fill: parent
        z: 1
        visible: target !== null && (target.visualFocus || Theme.isPickerListRow(target))
        color: "transparent"
        radius: 2
        border.width: 2
        border.color: AppearanceState.primaryColor
    }

    // What was asked before the window existed is shown once its first frame is drawn.
    property bool _ready: false
    onFrameSwapped: {
        if (_ready) return
        _ready = true
        WindowHost.windowReady()
    }
}
