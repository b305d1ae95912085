import QtQuick
import Corvane
import "../components"

// Waiting for the chosen device to accept.
Column {
    objectName: "syncConnectingView"
    spacing: 14
    Row {
        spacing: 16
        Text {
            objectName: "syncConnectingName"
            anchors.verticalCenter: parent.verticalCenter
            text: NetworkState.chosenCandidateName
            textFormat: Text.PlainText
            color: AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 16
        }
        LinkButton {
            objectName: "syncCancelLink"
            anchors.verticalCenter: parent.verticalCenter
            text: Theme.lang.Cancel
            font.pixelSize: 15
            onClicked: SyncPage.cancel()
        }
    }
    Text {
        text: Theme.lang.Connecting
        textFormat: Text.PlainText
        color: AppearanceState.subtitleColor
        font.family: Theme.font.family
        font.pixelSize: 15
    }
}
