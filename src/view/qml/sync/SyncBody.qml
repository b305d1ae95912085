import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"
import "../contents"

// The Sync page: the one view the music folder and the network state call for, in a scrolling list.
Flickable {
    id: root
    objectName: "syncBody"
    readonly property string view: SyncPage.view
    contentWidth: width
    contentHeight: loader.height + 48
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ThemedScrollBar {}

    Loader {
        id: loader
        objectName: "syncView"
        x: 20
        y: 24
        width: root.width - 40
        sourceComponent: root.view === "chooseDir" ? chooseDir
                       : root.view === "error" ? error
                       : root.view === "connecting" ? connecting
                       : root.view === "connected" ? connected
                       : root.view === "progress" ? progress : pairing
    }

    Component { id: chooseDir; Item { implicitHeight: card.height; SelectSourceDir { id: card; anchors.horizontalCenter: parent.horizontalCenter } } }
    Component { id: error; SyncErrorBody {} }
    Component { id: pairing; SyncPairingView {} }
    Component { id: connecting; SyncConnectingView {} }
    Component { id: connected; SyncButtonsBody {} }
    Component { id: progress; SyncProgressBody {} }
}
