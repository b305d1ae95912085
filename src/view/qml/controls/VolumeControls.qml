import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"

// The volume slider and the mute button. The slider moves only itself while dragged; the end of
// the drag applies and stores the volume. Where the slider shows only on hover, its place stays.
Item {
    id: root
    objectName: "volumeControls"
    property bool isSliderAlwaysShown: true
    readonly property bool isHovered: hover.hovered

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    HoverHandler { id: hover }

    Row {
        id: row
        Item {
            width: 130
            height: 40
            Slider {
                id: slider
                objectName: "volumeSlider"
                anchors.fill: parent
                visible: root.isSliderAlwaysShown || root.isHovered
                focusPolicy: Qt.NoFocus
                from: 0
                to: 1
                stepSize: 1 / 50
                snapMode: Slider.SnapAlways
                value: PlaybackState.storedVolume
                onPressedChanged: if (!pressed) PlaybackState.endVolumeDrag(value)

                background: Item {
                    x: slider.leftPadding
                    y: slider.topPadding + slider.availableHeight / 2 - height / 2
                    width: slider.availableWidth
                    height: 2
                    Rectangle { anchors.fill: parent; color: AppearanceState.inactiveTrackColor }
                    Rectangle {
                        width: slider.visualPosition * parent.width
                        height: parent.height
                        color: AppearanceState.primaryColor
                    }
                }
                handle: Rectangle {
                    x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                    y: slider.topPadding + slider.availableHeight / 2 - height / 2
                    width: 12
                    height: 12
                    radius: 6
                    color: AppearanceState.primaryColor
                    Rectangle {
                        anchors.centerIn: parent
                        visible: slider.pressed
                        width: 24
                        height: 24
                        radius: 12
                        color: AppearanceState.primaryColor
                        opacity: 0.12
                    }
                }
            }
        }
        Item {
            width: 10 + 40 + 6
            height: 40
            PlayerButton {
                objectName: "muteButton"
                x: 10
                width: 40
                height: 40
                iconSize: 22
                weight: Icons.Thin
                iconCodePoint: PlaybackState.isMuted ? Icons.glyphs.speaker_x
                             : PlaybackState.volume === 0 ? Icons.glyphs.speaker_none : Icons.glyphs.speaker_high
                onClicked: PlaybackState.toggleMute()
            }
        }
    }
}
