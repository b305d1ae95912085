import QtQuick
import Corvane

// A picture with rounded corners, fitted inside a size x size box keeping its proportions (its own
// size when `size` is 0). `picture` is a URL that Pictures named or a web address; empty shows the
// grey logo.
Item {
    id: root
    objectName: "customPicture"
    property string picture: ""
    property real size: 0
    property real radius: 0
    readonly property alias image: image
    readonly property string source: image.source
    // A web address is named through the web cache: the logo until its download arrives. The test
    // is inline: a separate property could still be stale here and hand the raw address to the Image,
    // which would fetch it itself.
    readonly property string _named: picture === "" ? Pictures.logo
        : /^https?:\/\//.test(picture) ? (Pictures.webPicturesVersion, Pictures.urlOfWebPicture(picture)) : picture

    implicitWidth: size > 0 ? size : image.implicitWidth
    implicitHeight: size > 0 ? size : image.implicitHeight

    Image {
        id: image
        objectName: "customPictureImage"
        anchors.fill: parent
        asynchronous: true
        smooth: true
        fillMode: Image.PreserveAspectFit
        source: Pictures.withRadius(root._named, root.radius)
        sourceSize: root.size > 0 ? Qt.size(root.size, root.size) : Qt.size(-1, -1)
    }
}
