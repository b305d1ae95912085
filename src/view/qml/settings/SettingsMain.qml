import QtQuick
import Corvane
import "../cards"
import "../components"
import "../inputs"
import "../controls"

// The "Main" sub-page: the music folder, the language, the volume (narrow only), the plugin
// switches, the cache, the other sub-pages, the licences, the project's pages and the build stamp.
Column {
    id: root
    objectName: "settingsMain"
    spacing: 0

    BoxDecoration {
        width: root.width
        SettingRow {
            label: Theme.lang.Folder_with_music
            StandardButton {
                objectName: "chooseMusicDirButton"
                text: Theme.lang.Choose
                onClicked: WindowHost.chooseMusicDir()
            }
        }
        TextEdit {
            objectName: "musicDirText"
            width: parent.width
            text: SettingsPage.musicDir
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            activeFocusOnPress: false
            wrapMode: TextEdit.WrapAnywhere
            color: AppearanceState.subtitleColor
            selectionColor: AppearanceState.primaryColor
            font.family: Theme.font.family
            font.pixelSize: 13
        }
        SpaceLine { space: 18 }
        SettingRow {
            label: Theme.lang.Language
            SelectInput {
                objectName: "languageSelect"
                width: 160
                isSmall: true
                elements: [["en", "English"], ["ru", "Русский"]]
                initial: Theme.lang.code
                onSelected: (value) => SettingsPage.setLanguage(value)
            }
        }
        SpaceLine { space: 18; visible: !AppState.isWide }
        SettingRow {
            objectName: "volumeRow"
            visible: !AppState.isWide
            label: Theme.lang.Volume
            VolumeControls { isSliderAlwaysShown: true }
        }
    }

    Heading { text: Theme.lang.Plugins }
    BoxDecoration {
        width: root.width
        SwitchRow {
            key: "isAutoLoadPluginHomePage"
            maxLines: 2
            label: Theme.lang.Automatically_load_the_home_page_when_entering_the_plugins_page
            onToggle: function (value) { return SettingsPage.setPluginSwitch(key, value) }
        }
        SpaceLine { space: 18 }
        SwitchRow {
            key: "isAutoCheckPluginUpdates"
            label: Theme.lang.Automatic_check_for_plugin_updates
            onToggle: function (value) { return SettingsPage.setPluginSwitch(key, value) }
        }
    }

    Heading { text: Theme.lang.Cache }
    BoxDecoration {
        width: root.width
        SettingRow {
            maxLines: 2
            label: Theme.lang.phrase__clear_cache
            StandardButton {
                objectName: "clearCacheButton"
                text: Theme.lang.Clear
                enabled: !SettingsPage.isClearing
                onClicked: SettingsPage.clearCache()
            }
        }
    }

    Item { width: 1; height: 24 }
    Column {
        spacing: 12
        ToPageButton {
            objectName: "keyBindingsButton"
            text: Theme.lang.Key_bindings
            onClicked: SettingsPage.openSubPage("KeyBindings")
        }
        ToPageButton {
            objectName: "licensesButton"
            text: Theme.lang.Licenses
            onClicked: SettingsPage.openLicenses()
        }
        ToPageButton {
            objectName: "forDevelopersButton"
            text: Theme.lang.For_developers
            onClicked: SettingsPage.openSubPage("Log")
        }
    }
    Item { width: 1; height: 16 }
    Row {
        spacing: 12
        OutlinedStandardButton {
            objectName: "homePageButton"
            text: "Corvane"
            onClicked: Qt.openUrlExternally(SettingsPage.homeUrl)
        }
        OutlinedStandardButton {
            objectName: "repoPageButton"
            text: "GitHub"
            onClicked: Qt.openUrlExternally(SettingsPage.repoUrl)
        }
    }
    Item { width: 1; height: 16 }
    TextEdit {
        objectName: "buildStamp"
        width: root.width
        text: SettingsPage.buildStamp
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        activeFocusOnPress: false
        wrapMode: TextEdit.Wrap
        color: AppearanceState.subtitleColor
        selectionColor: AppearanceState.primaryColor
        font.family: Theme.font.family
        font.pixelSize: 12
    }
}
