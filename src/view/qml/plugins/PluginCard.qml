import QtQuick
import QtQuick.Layouts
import Corvane
import "../components"
import "../contents"

// One plugin of the catalogue: name, approval, title, description, downloads and author on the
// left; download and info on the right.
Rectangle {
    id: card
    objectName: "pluginCard"
    required property int index
    required property string name
    required property bool nameIsText
    required property string approvedBy
    required property string title
    required property string descr
    required property string downloads
    required property string author
    required property bool hasAuthor
    readonly property bool isDownloading: nameIsText && PluginsCatalogue.downloading.indexOf(name) >= 0

    implicitHeight: layout.implicitHeight + 28
    radius: 12
    color: AppearanceState.tint03
    border.width: 1
    border.color: AppearanceState.tint07

    RowLayout {
        id: layout
        x: 16
        y: 14
        width: card.width - 32
        spacing: 12

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 4
            Text {
                objectName: "cardName"
                Layout.fillWidth: true
                text: card.name
                textFormat: Text.PlainText
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: AppearanceState.accentColor
                font.family: Theme.font.family
                font.pixelSize: 16
            }
            Text {
                Layout.fillWidth: true
                visible: card.approvedBy !== ""
                text: Theme.lang.Approved_by + " " + card.approvedBy
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: AppearanceState.primaryColor
                font.family: Theme.font.family
                font.pixelSize: 12
                font.italic: true
            }
            SelectableText {
                objectName: "cardTitle"
                Layout.fillWidth: true
                text: card.title
                font.pixelSize: 18
            }
            SelectableText {
                objectName: "cardDescr"
                Layout.fillWidth: true
                text: card.descr
                color: AppearanceState.subtitleColor
            }
            SelectableText {
                objectName: "cardDownloads"
                Layout.fillWidth: true
                text: Theme.lang.Downloads__genetive + ": " + card.downloads
                font.pixelSize: 14
            }
            Text {
                objectName: "cardAuthor"
                Layout.fillWidth: true
                text: Theme.lang.Author + ": " + (card.hasAuthor ? card.author : Theme.lang.Deleted_User)
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: AppearanceState.textColor
                font.family: Theme.font.family
                font.pixelSize: 14
                font.italic: !card.hasAuthor
            }
        }

        ColumnLayout {
            Layout.fillHeight: true
            Layout.alignment: Qt.AlignTop
            spacing: 10
            Item {
                implicitWidth: download.implicitWidth
                implicitHeight: download.implicitHeight
                AllOutlinedStandardButton {
                    id: download
                    objectName: "cardDownload"
                    iconCodePoint: Icons.glyphs.download
                    opacity: card.isDownloading ? 0.3 : 1
                    onClicked: PluginsCatalogue.downloadCard(card.index)
                }
                Spinner {
                    anchors.centerIn: parent
                    side: 22
                    visible: card.isDownloading
                }
            }
            Item { Layout.fillHeight: true }
            ToPageButton {
                objectName: "cardInfo"
                Layout.alignment: Qt.AlignRight
                text: ""
                onClicked: PluginsCatalogue.openInfoCard(card.index)
            }
        }
    }
}
