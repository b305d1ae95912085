import QtQuick
import Corvane
import "../components"

// Why LAN sync cannot run, and Retry.
Column {
    objectName: "syncErrorBody"
    spacing: 18
    Text {
        objectName: "syncErrorText"
        width: parent.width
        text: SyncPage.errorText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: AppearanceState.textColor
        font.family: Theme.font.family
        font.pixelSize: 15
        font.weight: Font.Medium
    }
    StandardButton {
        objectName: "syncRetryButton"
        text: Theme.lang.Retry
        enabled: !SyncPage.isRetrying
        onClicked: SyncPage.retry()
    }
}
