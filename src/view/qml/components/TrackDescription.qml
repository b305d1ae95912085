import QtQuick
import Corvane

// Placeholder until the picture parts land: a cover placeholder with the current track's title
// and second line.
Item {
    id: root
    objectName: "trackDescription"
    property real coverSize: 45
    property bool isWide: false

    implicitHeight: coverSize
    implicitWidth: 240

    Rectangle {
        id: cover
        objectName: "coverPlaceholder"
        width: root.coverSize
        height: root.coverSize
        anchors.verticalCenter: parent.verticalCenter
        radius: AppearanceState.thumbnailRadius
        color: AppearanceState.queueBtnColor
        Icon {
            anchors.centerIn: parent
            codePoint: Icons.glyphs.music_note
            size: root.coverSize * 0.45
            color: AppearanceState.subtitleColor
        }
    }

    Column {
        anchors { left: cover.right; leftMargin: 12; right: parent.right; verticalCenter: parent.verticalCenter }
        spacing: 2
        Text {
            objectName: "trackTitle"
            width: parent.width
            text: PlaybackState.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 14
        }
        Text {
            objectName: "trackSubtitle"
            width: parent.width
            text: root.isWide ? PlaybackState.positionText + " / " + PlaybackState.durationText + " · " + PlaybackState.artist
                              : PlaybackState.artist
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: AppearanceState.subtitleColor
            font.family: Theme.font.family
            font.pixelSize: 12
        }
    }
}
