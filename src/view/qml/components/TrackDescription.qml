import QtQuick
import QtQuick.Layouts
import Corvane

// The current track in the bottom bars: its guarded cover, the title and a subtitle (wide: the
// elapsed time, the duration and the artist; narrow: the track's own subtitle). In the wide
// layout a tap on the cover opens the large cover.
RowLayout {
    id: root
    objectName: "trackDescription"
    property real size: 64
    readonly property bool isWide: _isWide
    property bool _isWide: false
    property var track: PlaybackState.currentTrack()
    property string picture: Dialogs.currentTrackPicture()
    Component.onCompleted: _isWide = AppState.isWide
    spacing: 10

    function _refresh() {
        track = PlaybackState.currentTrack()
        picture = Dialogs.currentTrackPicture()
    }
    // Only the elapsed time follows the 10 ms position; the track is read again when it changes.
    Connections {
        target: PlaybackState
        function onChanged() { root._refresh() }
    }

    CoverGuarded {
        objectName: "trackDescriptionCover"
        item: root.track
        picture: root.picture
        isCurrent: true
        size: root.size
        radius: AppearanceState.thumbnailRadius
        loaderSize: 25
        strokeWidth: 3
        iconSize: 0.6 * root.size
        TapHandler {
            enabled: root.isWide
            onTapped: Dialogs.open("CoverDialog")
        }
    }
    Column {
        Layout.fillWidth: true
        spacing: 8
        Text {
            font.family: Theme.font.family
            objectName: "trackDescriptionTitle"
            width: parent.width
            text: root.track.title ?? ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: AppearanceState.textColor
            font.pixelSize: 15
        }
        Text {
            font.family: Theme.font.family
            objectName: "trackDescriptionSubtitle"
            width: parent.width
            text: root.track.title === undefined ? ""
                : root.isWide ? PlaybackState.positionText + " / " + root.track.duration + " · " + root.track.artistName
                : root.track.subtitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: AppearanceState.subtitleColor
            font.pixelSize: 13
        }
    }
}
