import QtQuick
import Corvane
import "../components"

// One device: "<name> <ip>:<port>" at the start, Pair or Accept at the end; narrow, the link wraps
// below the text.
Rectangle {
    id: card
    objectName: "syncCard"
    property var candidate: ({})
    readonly property bool asks: candidate.isAcceptState === true
    readonly property bool wraps: label.implicitWidth + link.implicitWidth + 48 > width
    implicitHeight: wraps ? label.height + link.height + 36 : Math.max(label.height, link.height) + 28
    radius: 12
    color: AppearanceState.tint03
    border.width: 1
    border.color: AppearanceState.tint07

    Text {
        id: label
        objectName: "syncCardText"
        x: 16
        y: card.wraps ? 14 : (card.height - height) / 2
        width: card.wraps ? card.width - 32 : Math.min(implicitWidth, card.width - link.width - 48)
        text: card.candidate.name + " " + card.candidate.ip + ":" + card.candidate.wsPort
        textFormat: Text.PlainText
        wrapMode: Text.WrapAnywhere
        color: AppearanceState.textColor
        font.family: Theme.font.family
        font.pixelSize: 15
    }
    LinkButton {
        id: link
        objectName: card.asks ? "syncAcceptLink" : "syncPairLink"
        x: card.width - width - 16
        y: card.wraps ? label.y + label.height + 8 : (card.height - height) / 2
        text: card.asks ? Theme.lang.Accept : Theme.lang.Pair
        font.pixelSize: 15
        enabled: !(card.asks && SyncPage.isAccepting)
        onClicked: card.asks ? SyncPage.accept(card.candidate) : SyncPage.pair(card.candidate)
    }
}
