import QtQuick
import Corvane
import "../../cards"
import "../../components"
import "../controls"

// The installed plugins: installing a picked zip file, the list, and the open plugin's settings
// page in place of both. `toCatalogue` switches the Plugins page to the catalogue tab.
Item {
    id: root
    objectName: "myPlugins"
    property var toCatalogue: function () { MyPluginsModel.toCatalogue() }
    width: parent ? parent.width : 0
    implicitHeight: body.item ? body.item.implicitHeight : 0

    Loader {
        id: body
        width: root.width
        sourceComponent: MyPluginsModel.isSettingsOpen ? settingsPage : listCard
    }

    Component {
        id: settingsPage
        PluginControlsBody {
            objectName: "pluginSettingsPage"
            page: PluginControls.settingsPage
        }
    }

    Component {
        id: listCard
        BoxDecoration {
            objectName: "myPluginsCard"

            Item {
                width: parent.width
                implicitHeight: choose.implicitHeight
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.left
                    anchors.right: choose.left
                    anchors.rightMargin: 12
                    text: Theme.lang.Install_from_zip_file
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: AppearanceState.textColor
                    font.family: Theme.font.family
                    font.pixelSize: 16
                }
                SimpleButton {
                    id: choose
                    objectName: "chooseZipButton"
                    anchors.right: parent.right
                    text: Theme.lang.Choose
                    iconCodePoint: Icons.glyphs.folder
                    enabled: !MyPluginsModel.isInstalling
                    onClicked: {
                        MyPluginsModel.logPicking()
                        picker.open()
                    }
                }
            }

            SpaceLine {}

            Item {
                visible: MyPluginsModel.count === 0
                width: parent.width
                implicitHeight: visible ? downloadPlugins.implicitHeight + 32 : 0
                ToPageButton {
                    id: downloadPlugins
                    objectName: "downloadPluginsButton"
                    y: 32
                    text: Theme.lang.Download_plugins
                    onClicked: root.toCatalogue()
                }
            }

            Repeater {
                model: MyPluginsModel
                delegate: PluginRow {}
            }
        }
    }

    FilePicker {
        id: picker
        objectName: "zipPicker"
        onAccepted: MyPluginsModel.installFromZip(selectedFile)
        onRejected: MyPluginsModel.logPickCanceled()
    }
}
