import QtQuick
import Corvane
import "../components"

// Ends the connection with the partner.
StandardButton {
    objectName: "syncUnpairButton"
    text: Theme.lang.Unpair
    textColor: AppearanceState.textColor
    enabled: !SyncPage.isUnpairing
    onClicked: SyncPage.unpair()
}
