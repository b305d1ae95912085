import QtQuick
import Corvane
import "../components"

// The covers of the queue, one page each, no wrap, snapping. The program's moves record their
// target in `page` first, so only a user's swipe that lands on a neighbour plays it; a swipe that
// is refused returns to the current track.
ListView {
    id: carousel
    objectName: "imagesCarousel"
    property real size: 200
    // The page the program last moved to.
    property int page: -1

    orientation: ListView.Horizontal
    snapMode: ListView.SnapOneItem
    highlightRangeMode: ListView.StrictlyEnforceRange
    boundsBehavior: Flickable.StopAtBounds
    highlightMoveDuration: 250
    clip: true
    interactive: count > 1
    // Always the queue's length: a removal made while the sheet is closed leaves no page past it.
    model: PlaybackState.queueCount

    function jumpToPage(i) {
        page = i
        highlightMoveDuration = 0
        currentIndex = i
        positionViewAtIndex(i, ListView.Beginning)
        highlightMoveDuration = 250
    }
    function animateToPage(i) {
        page = i
        currentIndex = i
    }
    function follow() {
        const i = PlaybackState.currentIndex
        if (i < 0 || i >= count) return
        if (i === page && currentIndex === i) return
        if (Math.abs(i - page) === 1) animateToPage(i)
        else jumpToPage(i)
    }

    Component.onCompleted: jumpToPage(PlaybackState.currentIndex)
    onCountChanged: follow()
    Connections {
        target: PlaybackState
        function onChanged() { carousel.follow() }
    }

    // A user's swipe that settles on a neighbour plays it.
    onMovementEnded: {
        const i = indexAt(contentX + width / 2, height / 2)
        if (i < 0 || i === page) return
        page = i
        PlaybackState.playByIdx(i)
        PlayerTaps.sendCurrentTrackEvent(i < PlaybackState.currentIndex ? "OpenedPlaybackPlayPrev" : "OpenedPlaybackPlayNext")
        // Refused (a play still running): back on the current track.
        Qt.callLater(carousel.follow)
    }

    delegate: Item {
        required property int index
        width: carousel.width
        height: carousel.height
        Rectangle {
            objectName: "carouselCover"
            anchors.centerIn: parent
            width: carousel.size
            height: carousel.size
            radius: AppearanceState.coverRadius
            color: AppearanceState.queueBtnColor
            Icon {
                anchors.centerIn: parent
                codePoint: Icons.glyphs.music_note
                size: carousel.size * 0.3
                color: AppearanceState.subtitleColor
            }
        }
    }
}
