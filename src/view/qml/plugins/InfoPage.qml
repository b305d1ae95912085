import QtQuick
import QtQuick.Layouts
import Corvane
import "../components"

// The details of one catalogue entry, with its download button.
Column {
    id: page
    objectName: "infoPage"
    spacing: 8
    Component.onCompleted: ContentsState.logBuild("infoPage", true)

    RowLayout {
        width: parent.width
        spacing: 12
        SelectableText {
            objectName: "infoName"
            Layout.fillWidth: true
            text: PluginsCatalogue.infoName
            font.pixelSize: 16
        }
        Text {
            objectName: "infoApprovedBy"
            visible: PluginsCatalogue.infoApprovedBy !== ""
            text: Theme.lang.Approved_by + " " + PluginsCatalogue.infoApprovedBy
            textFormat: Text.PlainText
            color: AppearanceState.primaryColor
            font.family: Theme.font.family
            font.pixelSize: 12
            font.italic: true
        }
        AllOutlinedStandardButton {
            objectName: "infoDownload"
            iconCodePoint: Icons.glyphs.download
            opacity: PluginsCatalogue.downloading.indexOf(PluginsCatalogue.infoName) >= 0 ? 0.3 : 1
            onClicked: PluginsCatalogue.downloadInfo()
        }
    }
    SelectableText {
        objectName: "infoTitle"
        width: parent.width
        text: PluginsCatalogue.infoTitle
        font.pixelSize: 24
    }
    Repeater {
        model: PluginsCatalogue.infoLines
        InfoTile {
            required property var modelData
            width: page.width
            label: modelData.label
            value: modelData.value
        }
    }
    Item { width: 1; height: 6 }
    InfoDescription { width: parent.width }
}
