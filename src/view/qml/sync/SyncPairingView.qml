import QtQuick
import Corvane
import "../components"
import "../inputs"

// Discovery off: the local address and Activate. Discovery on: Deactivate and the devices found.
Column {
    id: root
    objectName: "syncPairingView"
    spacing: 16
    readonly property bool active: NetworkState.isNetworkActivated

    Row {
        objectName: "syncIpRow"
        visible: !root.active
        spacing: 12
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "IP :"
            textFormat: Text.PlainText
            color: AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 15
        }
        Text {
            objectName: "syncIpText"
            anchors.verticalCenter: parent.verticalCenter
            visible: NetworkState.ips.length === 1
            text: NetworkState.ip
            textFormat: Text.PlainText
            color: AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 15
        }
        SelectInput {
            objectName: "syncIpSelect"
            visible: NetworkState.ips.length > 1
            width: 220
            isSmall: false
            elements: NetworkState.ips.map(ip => [ip, ip])
            initial: NetworkState.ip
            onSelected: (value) => SyncPage.selectIp(value)
        }
    }

    StandardButton {
        objectName: root.active ? "syncDeactivateButton" : "syncActivateButton"
        text: root.active ? Theme.lang.Deactivate : Theme.lang.Activate
        enabled: !SyncPage.isActivating
        onClicked: root.active ? SyncPage.deactivate() : SyncPage.activate()
    }

    SyncCandidates {
        visible: root.active
        width: root.width
    }
}
