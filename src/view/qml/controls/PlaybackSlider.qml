import QtQuick
import QtQuick.Controls.Basic
import Corvane

// The position of the current track; the user's drag moves only the thumb, the player seeks
// when it is let go, and the thumb shrinks back once the seek has ended.
Slider {
    id: slider
    objectName: "playbackSlider"
    property real restThumbRadius: 6
    property real dragThumbRadius: 8
    property real thumbRadius: restThumbRadius
    property bool isDragging: false
    property real dragValue: 0
    readonly property string label: PlaybackState.positionLabel(dragValue)

    focusPolicy: Qt.NoFocus
    enabled: !PlaybackState.isIdle
    from: 0
    to: 1
    padding: 0
    leftPadding: 8
    rightPadding: 8
    implicitHeight: 2 * Math.max(8, thumbRadius)
    // The position lands on whole pixels of the track: the 10 ms ticks that move it less than a
    // pixel change nothing, so nothing is drawn for them. A hidden slider (the now-playing page
    // under the collapsed sheet) does not follow the ticks at all.
    value: isDragging ? dragValue : _onWholePixel(visible ? PlaybackState.progressRatio : 0)

    function _onWholePixel(ratio) {
        return availableWidth >= 1 ? Math.round(ratio * availableWidth) / availableWidth : ratio
    }

    onPressedChanged: {
        if (pressed) {
            ViewLog.view("onStart - " + position)
            dragValue = position
            thumbRadius = dragThumbRadius
            isDragging = true
        } else if (isDragging) {
            ViewLog.view("onEnd - " + dragValue)
            PlaybackState.seek(dragValue)
        }
    }
    onMoved: {
        ViewLog.view("onChanged - " + position)
        dragValue = position
    }

    Connections {
        target: PlaybackState
        function onSeekEnded() {
            if (slider.pressed) return
            slider.isDragging = false
            slider.thumbRadius = slider.restThumbRadius
        }
    }

    background: Item {
        x: slider.leftPadding
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        width: slider.availableWidth
        height: 2
        Rectangle { anchors.fill: parent; color: AppearanceState.inactiveTrackColor }
        Rectangle {
            objectName: "playbackSliderActive"
            width: slider.visualPosition * parent.width
            height: parent.height
            color: AppearanceState.primaryColor
        }
    }

    handle: Rectangle {
        objectName: "playbackSliderThumb"
        x: slider.leftPadding + slider.visualPosition * slider.availableWidth - width / 2
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        width: 2 * slider.thumbRadius
        height: width
        radius: slider.thumbRadius
        color: AppearanceState.primaryColor

        Rectangle {
            objectName: "playbackSliderLabel"
            visible: slider.isDragging
            anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.top; bottomMargin: 8 }
            width: labelText.implicitWidth + 8
            height: labelText.implicitHeight + 8
            radius: 4
            color: AppearanceState.primaryColor
            Text {
                id: labelText
                anchors.centerIn: parent
                text: slider.label
                textFormat: Text.PlainText
                color: Theme.onPrimaryColor
                font.family: Theme.font.family
                font.pixelSize: 13
            }
        }
    }
}
