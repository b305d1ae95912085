import QtQuick
import QtQuick.Layouts
import Corvane
import "../components"

// The running downloads in the order they started, each with a cross that aborts it; "Nothing
// downloading" once none is left.
Column {
    id: menu
    objectName: "downloadsMenu"
    // At most this wide; narrower when the texts are short.
    property real maxWidth: 500

    Text {
        font.family: Theme.font.family
        objectName: "nothingDownloading"
        visible: Menus.downloads.length === 0
        leftPadding: 12
        rightPadding: 12
        topPadding: 4
        bottomPadding: 4
        text: "Nothing downloading"
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 14
    }

    Repeater {
        model: Menus.downloads

        delegate: Item {
            id: entry
            objectName: "downloadRow"
            required property var modelData
            readonly property string key: modelData.key
            width: Math.min(menu.maxWidth, label.implicitWidth + 20 + 24)
            height: Math.max(label.height, 20) + 16 + 5

            Text {
                font.family: Theme.font.family
                id: label
                objectName: "downloadText"
                x: 12
                y: 8
                width: Math.min(implicitWidth, menu.maxWidth - 20 - 24)
                text: entry.modelData.text + "  "
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 14
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Icon {
                objectName: "downloadAbort"
                x: entry.width - 12 - width
                y: 8 + (Math.max(label.height, 20) - height) / 2
                codePoint: 58614
                weight: Icons.Regular
                size: 20
                color: "white"
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: Menus.abortDownload(entry.key)
                }
            }
        }
    }
}
