import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"

// What the user must read before using plugins, laid over the Plugins page until accepted.
Rectangle {
    id: notice
    objectName: "pluginsNotice"
    readonly property color _bg: AppearanceState.bgColor
    color: Qt.rgba(_bg.r, _bg.g, _bg.b, 230 / 255)

    function escaped(text) { return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;") }
    function link(id, text) { return "<a href=\"" + id + "\">" + escaped(text) + "</a>" }

    // Nothing behind the notice takes a press or a wheel turn.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => { wheel.accepted = true }
    }

    Rectangle {
        id: card
        objectName: "pluginsNoticeCard"
        width: Math.min(600, notice.width - 16)
        height: Math.min(column.implicitHeight + 40, notice.height - 70)
        x: (notice.width - width) / 2
        y: 50
        radius: 8
        color: AppearanceState.tint06
        border.width: 1
        border.color: AppearanceState.tint10

        Flickable {
            anchors { fill: parent; margins: 20 }
            contentWidth: width
            contentHeight: column.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ThemedScrollBar {}

            Column {
                id: column
                width: parent.width
                spacing: 10

                Text {
                    text: Theme.lang.Plugins
                    textFormat: Text.PlainText
                    color: AppearanceState.textColor
                    font.family: Theme.font.family
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                }
                SelectableText { width: parent.width; text: Theme.lang.phrase__plugin_welcome }
                Text {
                    text: Theme.lang.Warning
                    textFormat: Text.PlainText
                    color: AppearanceState.textColor
                    font.family: Theme.font.family
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                }
                SelectableText { width: parent.width; text: Theme.lang.phrase__disclaimer }
                Text {
                    id: terms
                    objectName: "noticeTerms"
                    width: parent.width
                    wrapMode: Text.Wrap
                    textFormat: Text.StyledText
                    linkColor: "#6ea8fe"
                    color: AppearanceState.textColor
                    font.family: Theme.font.family
                    font.pixelSize: 15
                    text: notice.escaped(Theme.lang.phrase__disclaimer_terms_1) + " "
                          + notice.link("terms", Theme.lang.Terms_of_Service__ablative)
                          + notice.escaped(Theme.lang.phrase__disclaimer_terms_2)
                          + notice.link("privacy", Theme.lang.Privacy_Policy__ablative) + "."
                    onLinkActivated: (link) => PluginsCatalogue.openLink(link === "terms" ? Theme.lang.link__Terms_of_Service
                                                                                          : Theme.lang.link__Privacy_Policy)
                    HoverHandler { cursorShape: terms.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor }
                }
                SelectableText { width: parent.width; text: Theme.lang.phrase__disclaimer_end }
                Row {
                    spacing: 12
                    StandardButton {
                        objectName: "noticeContinue"
                        text: Theme.lang.Continue
                        onClicked: PluginsCatalogue.acceptNotice()
                    }
                    StandardButton {
                        objectName: "noticeBack"
                        text: Theme.lang.Back
                        onClicked: PluginsCatalogue.leaveNotice()
                    }
                }
            }
        }
    }
}
