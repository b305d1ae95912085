import QtQuick
import Corvane
import "../components"

// The settings summary under a "Config" title that opens and closes it.
Column {
    id: root
    objectName: "configSection"
    property bool expanded: false

    ButtonBase {
        objectName: "configToggle"
        width: root.width
        leftPadding: 14
        rightPadding: 14
        topPadding: 12
        bottomPadding: 12
        onClicked: root.expanded = !root.expanded
        contentItem: Row {
            spacing: 8
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Config"
                textFormat: Text.PlainText
                color: AppearanceState.textColor
                font.family: Theme.font.family
                font.pixelSize: 16
            }
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                codePoint: root.expanded ? Icons.glyphs.caret_up : Icons.glyphs.caret_down
                size: 14
                color: AppearanceState.textColor
            }
        }
        background: Rectangle {
            radius: 8
            color: "transparent"
            HoverOverlay { radius: parent.radius; visible: parent.parent.hovered }
        }
    }
    TextEdit {
        objectName: "configText"
        visible: root.expanded
        width: root.width
        leftPadding: 14
        rightPadding: 14
        text: SettingsPage.configText
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        activeFocusOnPress: false
        wrapMode: TextEdit.WrapAnywhere
        color: AppearanceState.subtitleColor
        selectionColor: AppearanceState.primaryColor
        font.family: "monospace"
        font.pixelSize: 12
    }
}
