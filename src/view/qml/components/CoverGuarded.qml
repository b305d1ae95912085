import QtQuick
import Corvane
import "../contents"

// A track's cover with the marks of its playing: a spinner while it is prepared, a red error mark
// when it cannot be played. The play state's marks go only on the current track's cover; a
// download for playing this track shows the spinner on its own cover, whatever plays.
Item {
    id: root
    objectName: "coverGuarded"
    // {sourceId, id} of the track; `picture` its cover as Pictures names it.
    property var item: ({})
    property string picture: ""
    property real size: 64
    property real radius: AppearanceState.thumbnailRadius
    property real loaderSize: 25
    property real strokeWidth: 3
    property real iconSize: 0.6 * size
    // Whether the cover shows the track the queue is on now.
    property bool isCurrent: false
    property int playState: PlaybackState.playState
    property bool isPlayDownload: _downloadsTick >= 0 && item.id !== undefined
                                  && DownloadsState.hasPlayId(item.sourceId, item.id)

    readonly property bool isLoading: (isCurrent && playState === 4) || isPlayDownload
    readonly property bool isError: !isLoading && isCurrent && playState === 3

    property int _downloadsTick: 0
    Connections {
        target: DownloadsState
        function onChanged() { root._downloadsTick += 1 }
    }

    implicitWidth: size
    implicitHeight: size

    CustomPicture {
        anchors.centerIn: parent
        picture: root.picture
        size: root.size
        radius: root.radius
    }
    Rectangle {
        objectName: "coverErrorMark"
        anchors.centerIn: parent
        width: root.size
        height: root.size
        visible: root.isError
        color: "#32000000"
        Icon {
            anchors.centerIn: parent
            codePoint: 59304
            size: root.iconSize
            color: Theme.errorColor
        }
    }
    Rectangle {
        objectName: "coverLoadingMark"
        anchors.centerIn: parent
        width: root.size
        height: root.size
        visible: root.isLoading
        color: "#32000000"
        Spinner {
            objectName: "coverSpinner"
            anchors.centerIn: parent
            side: root.loaderSize
            strokeWidth: root.strokeWidth
            running: root.isLoading
        }
    }
}
