import QtQuick
import QtQuick.Controls.Basic
import Corvane

// The description of a catalogue entry: its Markdown, made rich text by the catalogue (raw HTML
// kept as text, no pictures fetched), else its plain text; nothing when it has neither.
Column {
    id: descr
    objectName: "infoDescription"
    visible: PluginsCatalogue.hasDescr
    spacing: 8

    Text {
        text: Theme.lang.Description
        textFormat: Text.PlainText
        color: AppearanceState.textColor
        font.family: Theme.font.family
        font.pixelSize: 20
    }

    TextEdit {
        id: markdown
        objectName: "descrMarkdown"
        width: parent.width
        visible: PluginsCatalogue.descrIsMarkdown
        readOnly: true
        selectByMouse: true
        activeFocusOnPress: false
        textFormat: TextEdit.RichText
        wrapMode: TextEdit.Wrap
        text: visible ? PluginsCatalogue.descrHtml : ""
        color: AppearanceState.textColor
        selectionColor: AppearanceState.primaryColor
        selectedTextColor: AppearanceState.bgColor
        font.family: Theme.font.family
        font.pixelSize: 15
        onLinkActivated: (link) => PluginsCatalogue.openLink(link)

        HoverHandler { cursorShape: markdown.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor }
        ToolTip {
            id: linkTip
            objectName: "descrLinkTip"
            visible: markdown.hoveredLink !== ""
            text: markdown.hoveredLink
            contentItem: Text {
                text: linkTip.text
                textFormat: Text.PlainText
                color: AppearanceState.textColor
                font.family: Theme.font.family
                font.pixelSize: 13
            }
            background: Rectangle { radius: 4; color: AppearanceState.tint12 }
        }
    }

    SelectableText {
        objectName: "descrText"
        width: parent.width
        visible: !PluginsCatalogue.descrIsMarkdown
        text: PluginsCatalogue.descrText
    }
}
