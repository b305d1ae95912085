import QtQuick
import Corvane
import "../components"

// The mini bar of the collapsed player sheet: a 1 px progress line over the current track and
// three transport buttons. Only the line follows the 10 ms position.
Rectangle {
    id: bar
    objectName: "miniBar"
    implicitHeight: 1 + 45 + 20
    color: AppearanceState.bgColor

    Rectangle {
        objectName: "miniBarTrack"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 1
        color: AppearanceState.inactiveTrackColor
        Rectangle {
            objectName: "miniBarProgress"
            // Whole pixels: a tick that moves the line less than one draws nothing; hidden (the
            // sheet open), it does not follow the ticks.
            width: visible ? Math.round(parent.width * PlaybackState.progressRatio) : 0
            height: 1
            color: AppearanceState.primaryColor
        }
    }

    Item {
        anchors { left: parent.left; right: parent.right; top: parent.top; topMargin: 1; bottom: parent.bottom }
        TrackDescription {
            anchors { left: parent.left; leftMargin: 12; right: buttons.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
            height: 45
            size: 45
        }
        Row {
            id: buttons
            anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
            PlayerButton {
                objectName: "miniPrevButton"
                iconCodePoint: Icons.glyphs.skip_back
                iconSize: 24
                enabled: PlaybackState.canPrev
                onClicked: PlaybackState.playPrev()
            }
            PlayerButton {
                objectName: "miniPlayButton"
                iconCodePoint: Icons.playIcon(PlaybackState.playState)
                iconSize: 28
                onClicked: PlaybackState.togglePlayback()
            }
            PlayerButton {
                objectName: "miniNextButton"
                iconCodePoint: Icons.glyphs.skip_forward
                iconSize: 24
                enabled: PlaybackState.canNext
                onClicked: PlaybackState.playNext()
            }
        }
    }
}
