import QtQuick
import QtQuick.Controls.Basic
import Corvane

// A thumbnail that a translucent square and a spinner cover while its item is being fetched.
Thumbnail {
    id: root
    objectName: "thumbnailWithLoader"
    property bool isLoading: false

    Rectangle {
        objectName: "loadingMark"
        anchors.centerIn: parent
        width: root.size
        height: root.size
        visible: root.isLoading
        color: "#32000000"
        BusyIndicator {
            anchors.centerIn: parent
            width: 25
            height: 25
            running: root.isLoading
        }
    }
}
