import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../cards"
import "../components"

// The "Log" sub-page: the log copies, the log and start-up switches, the settings summary and the
// tail of the log file. The log is read when the sub-page is shown.
Column {
    id: root
    objectName: "settingsLog"
    spacing: 0
    Component.onCompleted: SettingsPage.loadLog()

    Heading { text: Theme.lang.For_developers }
    Row {
        spacing: 12
        bottomPadding: 16
        StandardButton {
            objectName: "copyLogToClipboardButton"
            text: "Copy log to clipboard"
            onClicked: SettingsPage.copyLogToClipboard()
        }
        StandardButton {
            objectName: "copyLogToDownloadsButton"
            text: "Copy log to downloads"
            onClicked: SettingsPage.copyLogToDownloads()
        }
    }

    BoxDecoration {
        width: root.width
        Repeater {
            model: [
                {key: "logging.isLogToFile", label: "isLogToFile"},
                {key: "logging.isLogDebug", label: "isLogDebug"},
                {key: "logging.isLogTrace", label: "isLogTrace"},
                {key: "logging.isLogView", label: "isLogView"},
                {key: "logging.isLogBuild", label: "isLogBuild"},
                {key: "isWatchPluginDirs", label: "Watch Plugins Directories\n(app reload is necessary)"},
                {key: "isCheckCertificate", label: "Disable certificate check\n(app reload is necessary)"}
            ]
            delegate: Column {
                required property var modelData
                required property int index
                width: parent.width
                SpaceLine { space: 18; visible: index > 0 }
                SwitchRow {
                    key: modelData.key
                    label: modelData.label
                    maxLines: 2
                    onToggle: function (value) { return SettingsPage.toggleSwitch(key, value) }
                }
            }
        }
    }

    Item { width: 1; height: 16 }
    ConfigSection { width: root.width }

    Text {
        topPadding: 16
        bottomPadding: 8
        text: "Log of last 500 lines:"
        textFormat: Text.PlainText
        color: AppearanceState.textColor
        font.family: Theme.font.family
        font.pixelSize: 15
    }
    LogText {
        width: root.width
        height: 500
    }
}
