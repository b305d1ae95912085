import QtQuick
import QtQuick.Layouts
import Corvane
import "../../view/qml/components"
import "../../view/qml/controls"

// The wide player bar: the position slider over the current track, the transport buttons, the
// volume and the current track's actions. Only the slider and the time follow the 10 ms position.
Rectangle {
    id: bar
    objectName: "bottomControlsWide"
    color: AppearanceState.bgColorOrTransparent
    implicitHeight: column.implicitHeight + 2

    Column {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top }

        PlaybackSlider {
            objectName: "wideSlider"
            width: parent.width
            restThumbRadius: 1
            dragThumbRadius: 6
            implicitHeight: 12
        }

        Item {
            width: parent.width
            height: 66
            readonly property real third: (width - 8) / 3

            TrackDescription {
                objectName: "wideTrackDescription"
                x: 4 + 8
                y: 1
                width: parent.third - 8
                height: 64
                size: 64
            }

            Row {
                objectName: "wideTransport"
                anchors.centerIn: parent
                spacing: 4
                PlayerButton {
                    objectName: "shuffleButton"
                    anchors.verticalCenter: parent.verticalCenter
                    iconCodePoint: Icons.glyphs.shuffle
                    iconSize: 22
                    enabled: !PlaybackState.isIdle
                    onClicked: PlaybackState.shuffle()
                }
                PlayerButton {
                    objectName: "prevButton"
                    anchors.verticalCenter: parent.verticalCenter
                    iconCodePoint: Icons.glyphs.skip_back
                    iconSize: 26
                    enabled: PlaybackState.canPrev
                    onClicked: PlaybackState.playPrev()
                }
                PlayerButton {
                    objectName: "playButton"
                    anchors.verticalCenter: parent.verticalCenter
                    iconCodePoint: Icons.playIcon(PlaybackState.playState)
                    iconSize: 32
                    enabled: !PlaybackState.isIdle
                    onClicked: PlaybackState.togglePlayback()
                }
                PlayerButton {
                    objectName: "nextButton"
                    anchors.verticalCenter: parent.verticalCenter
                    iconCodePoint: Icons.glyphs.skip_forward
                    iconSize: 26
                    enabled: PlaybackState.canNext
                    onClicked: PlaybackState.playNext()
                }
                RepeatButton {
                    anchors.verticalCenter: parent.verticalCenter
                    iconSize: 22
                }
            }

            Row {
                anchors { right: parent.right; rightMargin: 4; verticalCenter: parent.verticalCenter }
                spacing: 4
                VolumeControls {
                    anchors.verticalCenter: parent.verticalCenter
                    isSliderAlwaysShown: !AppState.isWide
                }
                PlayerButton {
                    id: equalizerButton
                    objectName: "equalizerButton"
                    anchors.verticalCenter: parent.verticalCenter
                    iconCodePoint: Icons.glyphs.sliders
                    weight: Icons.Thin
                    iconSize: 24
                    // The panel opens above the button, and goes with it at a switch of layout.
                    onClicked: EqualizerModel.showEqualizerContextMenu(mapToItem(null, width / 2, height / 2).y, equalizerButton)
                }
                PlayerButton {
                    objectName: "currentActionsButton"
                    anchors.verticalCenter: parent.verticalCenter
                    iconCodePoint: Icons.glyphs.dots_vertical
                    weight: Icons.Regular
                    iconSize: 24
                    enabled: SelectionState.count === 0
                    onClicked: PlayerTaps.showCurrentItemActions()
                }
            }
        }
    }
}
