import QtQuick
import Corvane

// The repeat mode's button: repeat (light) for none, repeat once (light) for one track, repeat
// (regular, heavier) for the whole queue.
PlayerButton {
    objectName: "repeatButton"
    iconCodePoint: PlaybackState.repeat === 1 ? Icons.glyphs.repeat_once : Icons.glyphs.repeat
    weight: PlaybackState.repeat === 2 ? Icons.Regular : Icons.Light
    onClicked: PlaybackState.toggleRepeat()
}
