import QtQuick
import Corvane
import "../components"
import "../controls"

// The now-playing page: the covers of the queue, the title and artist, the position slider with
// the elapsed and total time, the transport row, and the queue sheet over the bottom.
Rectangle {
    id: page
    objectName: "playbackControlsPage"
    signal collapse()
    readonly property real coverSide: Math.max(0, Math.min(width - 68, 0.4 * height))
    readonly property real textLimit: width - 68

    readonly property bool isGradient: AppearanceState.ambientMode !== "off"
    color: AppearanceState.bgColor
    gradient: Gradient {
        GradientStop { position: 0; color: page.isGradient ? AppearanceState.bgGradient[0] : AppearanceState.bgColor }
        GradientStop { position: 1; color: page.isGradient ? AppearanceState.bgGradient[1] : AppearanceState.bgColor }
    }
    Component.onCompleted: ViewLog.build("PlaybackControlsPage")

    // A column with its parts pushed apart: the free height goes into equal gaps between them,
    // and its last part is the room the collapsed queue sheet covers.
    Column {
        objectName: "pageColumn"
        anchors.fill: parent
        spacing: Math.max(0, (height - topRow.height - carousel.height - block.height - sheetRoom.height) / 3)

        Item {
            id: topRow
            objectName: "pageTopRow"
            width: parent.width
            height: 8 + 44
            PlayerButton {
                objectName: "collapseButton"
                x: 10
                y: 8
                iconCodePoint: Icons.glyphs.caret_down
                onClicked: page.collapse()
            }
            Row {
                anchors { right: parent.right; rightMargin: 10; top: parent.top; topMargin: 8 }
                PlayerButton {
                    objectName: "equalizerDialogButton"
                    iconCodePoint: Icons.glyphs.sliders
                    weight: Icons.Thin
                    onClicked: EqualizerModel.showEqualizerDialog()
                }
                PlayerButton {
                    objectName: "pageActionsButton"
                    iconCodePoint: Icons.glyphs.dots_vertical
                    weight: Icons.Regular
                    enabled: SelectionState.count === 0
                    onClicked: PlayerTaps.showCurrentItemActions()
                }
            }
        }

        ImagesCarousel {
            id: carousel
            width: page.width
            height: page.coverSide
            size: page.coverSide
        }

        Column {
            id: block
            x: 24
            width: page.width - 48

            Item {
                width: parent.width
                height: 32
                TextOrScrolling {
                    objectName: "pageTitle"
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width - 16)
                    height: parent.height
                    text: PlaybackState.title
                    maxWidth: page.textLimit
                    font.family: Theme.font.family
                    font.pixelSize: 22
                    font.weight: 600
                    font.letterSpacing: 0.5
                }
            }
            Item { width: 1; height: 2 }
            Item {
                width: parent.width
                height: 24
                TextOrScrolling {
                    objectName: "pageArtist"
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width - 16)
                    height: parent.height
                    text: PlaybackState.artist
                    maxWidth: page.textLimit
                    color: AppearanceState.subtitleColor
                    font.family: Theme.font.family
                    font.pixelSize: 16
                    font.letterSpacing: 0.5
                    TapHandler {
                        onTapped: {
                            page.collapse()
                            PlayerTaps.tapArtistTitle()
                        }
                    }
                }
            }
            Item { width: 1; height: 18 }
            PlaybackSlider {
                objectName: "pageSlider"
                width: parent.width
                restThumbRadius: 6
                dragThumbRadius: 8
            }
            Item { width: 1; height: 8 }
            Item {
                width: parent.width
                height: 20
                Text {
                    objectName: "elapsedTime"
                    x: 10
                    // Under the collapsed sheet the page is hidden: the time follows only when shown.
                    text: visible ? PlaybackState.positionText : ""
                    textFormat: Text.PlainText
                    color: AppearanceState.subtitleColor
                    font.family: Theme.font.family
                    font.pixelSize: 13
                }
                Text {
                    objectName: "totalTime"
                    anchors { right: parent.right; rightMargin: 10 }
                    text: PlaybackState.durationText
                    textFormat: Text.PlainText
                    color: AppearanceState.subtitleColor
                    font.family: Theme.font.family
                    font.pixelSize: 13
                }
            }
            Row {
                objectName: "pageTransport"
                anchors.horizontalCenter: parent.horizontalCenter
                PlayerButton {
                    anchors.verticalCenter: parent.verticalCenter
                    iconCodePoint: Icons.glyphs.shuffle
                    onClicked: PlaybackState.shuffle()
                }
                Item { width: 10; height: 1 }
                PlayerButton {
                    objectName: "pagePrevButton"
                    anchors.verticalCenter: parent.verticalCenter
                    iconCodePoint: Icons.glyphs.skip_back
                    iconSize: 32
                    disabledColor: Qt.rgba(1, 1, 1, 0.38)
                    enabled: PlaybackState.canPrev
                    onClicked: {
                        PlaybackState.playPrev()
                        PlayerTaps.sendCurrentTrackEvent("OpenedPlaybackPlayPrev")
                    }
                }
                Item { width: 4; height: 1 }
                ButtonBase {
                    objectName: "pagePlayButton"
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 36 + 36
                    implicitHeight: 36 + 36
                    padding: 0
                    onClicked: PlaybackState.togglePlayback()
                    background: Rectangle { radius: width / 2; color: AppearanceState.primaryColor }
                    contentItem: Item {
                        Icon {
                            anchors.centerIn: parent
                            codePoint: Icons.playFillIcon(PlaybackState.playState)
                            weight: Icons.Fill
                            size: 36
                            color: AppearanceState.bgColor
                        }
                    }
                }
                Item { width: 4; height: 1 }
                PlayerButton {
                    objectName: "pageNextButton"
                    anchors.verticalCenter: parent.verticalCenter
                    iconCodePoint: Icons.glyphs.skip_forward
                    iconSize: 32
                    disabledColor: Qt.rgba(1, 1, 1, 0.38)
                    enabled: PlaybackState.canNext
                    onClicked: {
                        PlaybackState.playNext()
                        PlayerTaps.sendCurrentTrackEvent("OpenedPlaybackPlayNext")
                    }
                }
                Item { width: 10; height: 1 }
                RepeatButton { anchors.verticalCenter: parent.verticalCenter }
            }
        }

        Item {
            id: sheetRoom
            width: 1
            height: 0.085 * page.height
        }
    }

    DraggableQueue {
        anchors.fill: parent
    }
}
