import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"
import "../cards"
import "../inputs"

// The catalogue tab: the plugin server, Home and the search, then the result list; or only the
// info page of an entry while it is open.
Column {
    id: browse
    objectName: "browsePlugins"
    spacing: 10
    readonly property bool isInfo: PluginsCatalogue.currPage === "info"
    Component.onCompleted: PluginsCatalogue.enterCatalogue()

    Loader {
        width: parent.width
        active: browse.isInfo
        visible: active
        sourceComponent: InfoPage {}
    }

    Column {
        width: parent.width
        spacing: 10
        visible: !browse.isInfo

        Heading {
            width: parent.width
            leftPadding: 0
            text: Theme.lang.Install_from_the_server
        }

        Row {
            width: parent.width
            spacing: 8
            SelectInput {
                objectName: "serverSelect"
                width: Math.min(parent.width - addServer.width - 8, 520)
                elements: PluginsCatalogue.servers
                initial: PluginsCatalogue.serverIdx
                icon: Icons.glyphs.x_circle
                onSelected: (value) => PluginsCatalogue.selectServer(value)
                onIconPressed: (value) => {
                    popup.close()
                    PluginsCatalogue.removeServer(value)
                }
            }
            OutlinedStandardButton {
                id: addServer
                objectName: "addServerButton"
                anchors.verticalCenter: parent.verticalCenter
                borderWidth: 0
                iconCodePoint: Icons.glyphs.plus
                onClicked: PluginsCatalogue.askServerUrl()
            }
        }

        Row {
            width: parent.width
            spacing: 10
            z: 2
            OutlinedStandardButton {
                objectName: "homeButton"
                anchors.verticalCenter: parent.verticalCenter
                text: Theme.lang.Home
                onClicked: PluginsCatalogue.loadHomePage()
            }
            PluginsSearchField {
                width: Math.min(parent.width - x, 520)
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        Text {
            objectName: "networkError"
            visible: PluginsCatalogue.isNetworkError
            text: Theme.lang.Network_error
            textFormat: Text.PlainText
            color: AppearanceState.accentColor
            font.family: Theme.font.family
            font.pixelSize: 15
        }

        Item {
            width: parent.width
            height: 80
            visible: !PluginsCatalogue.hasResult
            OutlinedStandardButton {
                objectName: "reloadButton"
                anchors.centerIn: parent
                iconCodePoint: Icons.glyphs.repeat
                onClicked: PluginsCatalogue.loadHomePage()
            }
        }

        Loader {
            width: parent.width
            active: PluginsCatalogue.hasResult
            visible: active
            sourceComponent: PluginsList {}
        }
    }
}
