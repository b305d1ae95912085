import QtQuick
import Corvane
import "../components"

// The covers of the queue, one page each, no wrap, snapping. The program's moves record their
// target in `page` first, so only a user's swipe that lands on a neighbour plays it; a swipe that
// is refused returns to the current track. While the user moves the covers the program leaves
// them alone: a move of its own under the finger would decide where the swipe lands.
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
    // The queue's rows: they follow every edit, so no page outlives its entry.
    model: QueueModel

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
        if (i < 0 || i >= count || moving) return
        if (i === page && currentIndex === i) return
        // Hidden under the collapsed sheet it jumps: the page shows the current cover when it opens.
        if (Math.abs(i - page) === 1 && visible) {
            ViewLog.view("animateToPage ready")
            animateToPage(i)
        } else {
            ViewLog.view("jumpToPage ready")
            jumpToPage(i)
        }
    }

    Component.onCompleted: {
        ViewLog.build("ImagesCarousel")
        jumpToPage(PlaybackState.currentIndex)
    }
    onCountChanged: follow()
    Connections {
        target: PlaybackState
        function onChanged() { carousel.follow() }
    }

    // A user's swipe that settles on a neighbour plays it, unless that entry has become the
    // current one meanwhile; back where it started, it plays nothing. Either way the carousel
    // then goes to the current entry. The direction is taken before the play starts: its task
    // moves the queue's index at once.
    onMovementEnded: {
        const i = indexAt(contentX + width / 2, height / 2)
        const before = page
        if (i < 0 || i === before || i === PlaybackState.currentIndex) {
            follow()
            return
        }
        const back = i < before
        ViewLog.view(back ? "jumpToPage left before" : "jumpToPage right before")
        jumpToPage(i)
        PlaybackState.playByIdx(i)
        PlayerTaps.sendCurrentTrackEvent(back ? "OpenedPlaybackPlayPrev" : "OpenedPlaybackPlayNext")
        // Refused (a play still running): back on the current track.
        Qt.callLater(carousel.follow)
    }

    delegate: Item {
        id: cell
        required property int index
        required property string picture
        required property bool isCurrent
        required property bool isLoading
        width: carousel.width
        height: carousel.height
        CoverGuarded {
            objectName: "carouselCover"
            anchors.centerIn: parent
            picture: cell.picture
            isCurrent: cell.isCurrent
            isPlayDownload: cell.isLoading
            size: carousel.size
            radius: AppearanceState.coverRadius
            loaderSize: 50
            strokeWidth: 4
            iconSize: 0.4 * carousel.size
        }
    }
}
