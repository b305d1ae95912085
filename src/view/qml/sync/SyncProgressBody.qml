import QtQuick
import QtQuick.Window
import Corvane
import "../components"

// A run under way: the partner, Unpair, the run's text, the files done of the total and the errors.
Column {
    id: root
    objectName: "syncProgressBody"
    spacing: 14

    Text {
        objectName: "syncProgressPartner"
        text: NetworkState.chosenCandidateName
        textFormat: Text.PlainText
        color: AppearanceState.textColor
        font.family: Theme.font.family
        font.pixelSize: 16
    }
    UnpairButton {}

    Column {
        x: 16
        width: root.width - 16
        spacing: 12
        Text {
            objectName: "syncText"
            width: parent.width
            text: NetworkState.syncText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 16
        }
        Column {
            objectName: "syncProgressBlock"
            visible: SyncPage.showProgress
            width: parent.width
            spacing: 6
            Item {
                width: parent.width
                height: done.height
                Text {
                    id: done
                    objectName: "syncProgressDone"
                    text: NetworkState.progressDone
                    textFormat: Text.PlainText
                    color: AppearanceState.textColor
                    font.family: Theme.font.family
                    font.pixelSize: 14
                }
                Text {
                    objectName: "syncProgressTotal"
                    anchors.right: parent.right
                    text: NetworkState.progressTotal
                    textFormat: Text.PlainText
                    color: AppearanceState.textColor
                    font.family: Theme.font.family
                    font.pixelSize: 14
                }
            }
            Rectangle {
                objectName: "syncProgressBar"
                Accessible.name: "File transfer progress"
                Accessible.role: Accessible.ProgressBar
                width: parent.width
                height: 3
                radius: 10
                color: AppearanceState.inactiveTrackColor
                Rectangle {
                    objectName: "syncProgressFill"
                    width: parent.width * SyncPage.progressValue
                    height: parent.height
                    radius: 10
                    color: AppearanceState.primaryColor
                }
            }
        }
        ErrorsDuringSyncing {
            visible: NetworkState.syncErrors.length > 0
            width: parent.width
            errors: NetworkState.syncErrors
            windowHeight: root.Window.height
        }
    }
}
