import QtQuick
import Corvane

// The devices heard on the network, each with Pair, or Accept while it asks to pair.
Column {
    id: root
    objectName: "syncCandidates"
    spacing: 8

    Text {
        objectName: "syncNoDevices"
        visible: NetworkState.pairCandidates.length === 0
        width: root.width
        text: Theme.lang.phrase__no_active_devices_to_pair_with
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: AppearanceState.subtitleColor
        font.family: Theme.font.family
        font.pixelSize: 15
    }
    Repeater {
        model: NetworkState.pairCandidates
        delegate: SyncCard {
            required property var modelData
            candidate: modelData
            width: root.width
        }
    }
}
