import QtQuick
import QtQuick.Window
import Corvane
import "../components"

// Connected: the partner, Unpair, the three modes with what they do, the modes' explanation and
// the errors of the last run.
Column {
    id: root
    objectName: "syncButtonsBody"
    spacing: 14

    Text {
        objectName: "syncPartner"
        text: Theme.lang.Partner + ": " + NetworkState.chosenCandidateName
        textFormat: Text.PlainText
        color: AppearanceState.textColor
        font.family: Theme.font.family
        font.pixelSize: 16
    }
    UnpairButton {}

    Repeater {
        model: [
            {name: "syncSynchronizeButton", label: Theme.lang.Synchronize, description: Theme.lang.File_sharing_with_a_partner, mode: 0},
            {name: "syncDownloadButton", label: Theme.lang.Download, description: Theme.lang.Downloading_file_from_partner, mode: 1},
            {name: "syncCleanButton", label: Theme.lang.Clean, description: Theme.lang.Removing_extra_files_that_the_partner_does_not_have, mode: 2}
        ]
        delegate: Column {
            required property var modelData
            spacing: 6
            StandardButton {
                objectName: modelData.name
                text: modelData.label
                enabled: !SyncPage.isModeBusy
                onClicked: modelData.mode === 0 ? SyncPage.synchronize() : modelData.mode === 1 ? SyncPage.download() : SyncPage.clean()
            }
            Text {
                width: root.width
                text: modelData.description
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: AppearanceState.subtitleColor
                font.family: Theme.font.family
                font.pixelSize: 14
            }
        }
    }

    ButtonBase {
        id: modes
        objectName: "syncModesButton"
        leftPadding: 16
        rightPadding: 12
        topPadding: 10
        bottomPadding: 10
        onClicked: SyncPage.openModesInfo()
        contentItem: Row {
            spacing: 8
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Theme.lang.About_modes
                textFormat: Text.PlainText
                color: AppearanceState.subtitleColor
                font.family: Theme.font.family
                font.pixelSize: 14
            }
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                codePoint: 0xe3e8
                size: 18
                color: AppearanceState.subtitleColor
            }
        }
        background: Rectangle {
            radius: 40
            color: AppearanceState.buttonColor
            HoverOverlay { radius: parent.radius; visible: modes.hovered }
        }
    }

    ErrorsDuringSyncing {
        visible: NetworkState.syncErrors.length > 0
        width: root.width
        errors: NetworkState.syncErrors
        windowHeight: root.Window.height
    }
}
