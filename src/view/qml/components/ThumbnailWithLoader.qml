import QtQuick
import Corvane

// Placeholder until the pictures land: a rounded square with the music note, covered while loading.
Rectangle {
    property real size: 50
    property string source: ""
    property bool loading: false
    width: size
    height: size
    radius: AppearanceState.thumbnailRadius
    color: AppearanceState.lerpBgColor(0.08)
    Icon {
        anchors.centerIn: parent
        name: "music_note"
        size: parent.size * 0.45
        color: AppearanceState.subtitleColor
    }
    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        visible: parent.loading
        color: "#80000000"
    }
}
