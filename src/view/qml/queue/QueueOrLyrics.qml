import QtQuick
import Corvane

// The queue, or the current track's lyrics when a lyrics plugin exists and the user chose them.
Item {
    id: host
    objectName: "queueOrLyrics"

    property bool isPopOnEmpty: false
    property bool isInControlsSheet: false
    readonly property bool showsLyrics: AppState.hasLyricsPlugin && AppState.isLyricsShown

    Loader {
        anchors.fill: parent
        sourceComponent: host.showsLyrics ? lyricsComponent : queueComponent
    }
    Component {
        id: queueComponent
        Queue { isPopOnEmpty: host.isPopOnEmpty; isInControlsSheet: host.isInControlsSheet }
    }
    Component {
        id: lyricsComponent
        LyricsQueue {}
    }
}
