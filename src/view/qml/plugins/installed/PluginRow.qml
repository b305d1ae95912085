import QtQuick
import Corvane
import "../../cards"
import "../../components"
import "../../main"

// One installed plugin: its title with the error mark, its type and folder, why it is errored,
// and its actions.
// A thin line parts it from the entry above.
Column {
    id: row
    objectName: "pluginRow"
    required property int index
    required property string pluginId
    required property string title
    required property string subtitle
    required property bool isErrored
    required property string errorText
    required property string newVersion
    required property bool hasSettings
    required property bool isBusy
    required property bool canDelete
    width: parent ? parent.width : 0

    SpaceLine {
        visible: row.index > 0
        space: 4
        height: visible ? implicitHeight : 0
    }

    Item {
        width: row.width
        height: Math.max(60, texts.implicitHeight + 12)

        Column {
            id: texts
            anchors.left: parent.left
            anchors.right: actions.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Row {
                width: parent.width
                spacing: 6
                Text {
                    objectName: "pluginTitle"
                    width: Math.min(implicitWidth, parent.width - (errorMark.visible ? errorMark.width + 6 : 0))
                    text: row.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: AppearanceState.textColor
                    font.family: Theme.font.family
                    font.pixelSize: 16
                }
                Icon {
                    id: errorMark
                    objectName: "pluginErrorMark"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.isErrored
                    codePoint: Icons.glyphs.warning
                    size: 16
                    color: AppearanceState.accentColor
                }
            }
            Text {
                objectName: "pluginSubtitle"
                width: parent.width
                text: row.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                color: AppearanceState.subtitleColor
                font.family: Theme.font.family
                font.pixelSize: 13
            }
            Text {
                objectName: "pluginErrorText"
                visible: row.isErrored && row.errorText !== ""
                width: parent.width
                text: row.errorText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: AppearanceState.accentColor
                font.family: Theme.font.family
                font.pixelSize: 12
            }
        }

        Row {
            id: actions
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            Rectangle {
                objectName: "pluginUpdateGroup"
                visible: row.newVersion !== ""
                anchors.verticalCenter: parent.verticalCenter
                width: updateRow.implicitWidth + 10
                height: 40
                radius: 12
                color: "transparent"
                border.width: 1
                border.color: AppearanceState.primaryColor
                Row {
                    id: updateRow
                    x: 2
                    anchors.verticalCenter: parent.verticalCenter
                    BarIconButton {
                        objectName: "pluginUpdateButton"
                        iconName: "arrow_circle_up"
                        iconColor: AppearanceState.primaryColor
                        haloRadius: 18
                        enabled: !row.isBusy
                        onClicked: MyPluginsModel.update(row.pluginId)
                    }
                    Text {
                        objectName: "pluginNewVersion"
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.newVersion
                        textFormat: Text.PlainText
                        color: AppearanceState.primaryColor
                        font.family: Theme.font.family
                        font.pixelSize: 13
                    }
                }
            }
            BarIconButton {
                objectName: "pluginSettingsButton"
                visible: row.hasSettings
                iconName: "gear"
                iconColor: AppearanceState.primaryColor
                enabled: !row.isBusy
                onClicked: MyPluginsModel.openSettings(row.pluginId)
            }
            BarIconButton {
                objectName: "pluginReloadButton"
                iconName: "arrow_clockwise"
                iconColor: AppearanceState.primaryColor
                enabled: !row.isBusy
                onClicked: MyPluginsModel.reload(row.pluginId)
            }
            BarIconButton {
                objectName: "pluginDeleteButton"
                iconName: "trash_can"
                iconColor: AppearanceState.primaryColor
                enabled: row.canDelete
                onClicked: MyPluginsModel.remove(row.pluginId)
            }
        }
    }
}
