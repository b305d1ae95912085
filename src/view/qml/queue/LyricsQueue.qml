import QtQuick
import QtQuick.Controls.Basic
import Corvane

// The current track's lyrics: a spinner while they load, nothing without any.
Item {
    id: panel
    objectName: "lyricsQueue"

    BusyIndicator {
        objectName: "lyricsSpinner"
        anchors.centerIn: parent
        width: 35
        height: 35
        visible: Lyrics.isLoading
        running: visible
    }

    Loader {
        anchors.fill: parent
        active: !Lyrics.isLoading && Lyrics.hasLyrics
        sourceComponent: Lrc {}
    }

    Component.onCompleted: Lyrics.attach()
    Component.onDestruction: Lyrics.detach()
}
