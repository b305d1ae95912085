import QtQuick
import Corvane

// The devices heard on the network, each with Pair, or Accept while it asks to pair.
Column {
    id: root
    objectName: "syncCandidates"
    spacing: 8

    // One row per device, changed in place: a card lives as long as its device is listed, so a
    // press on its link still clicks when other devices are heard, ask or leave before the release
    // (a list handed to the Repeater whole would make every card anew at each change).
    readonly property var listed: NetworkState.pairCandidates
    onListedChanged: update()
    Component.onCompleted: update()

    function keyOf(candidate) { return candidate.name + "\n" + candidate.ip + "\n" + candidate.wsPort }

    function update() {
        const keys = listed.map(keyOf)
        for (let i = cards.count - 1; i >= 0; --i)
            if (keys.indexOf(cards.get(i).key) < 0) cards.remove(i)
        for (let i = 0; i < listed.length; ++i) {
            const c = listed[i]
            let at = -1
            for (let k = i; k < cards.count && at < 0; ++k)
                if (cards.get(k).key === keys[i]) at = k
            if (at < 0) {
                cards.insert(i, {key: keys[i], name: c.name, ip: c.ip, wsPort: c.wsPort, isAcceptState: c.isAcceptState === true})
                continue
            }
            if (at !== i) cards.move(at, i, 1)
            if (cards.get(i).isAcceptState !== (c.isAcceptState === true))
                cards.setProperty(i, "isAcceptState", c.isAcceptState === true)
        }
    }

    ListModel { id: cards }

    Text {
        objectName: "syncNoDevices"
        visible: root.listed.length === 0
        width: root.width
        text: Theme.lang.phrase__no_active_devices_to_pair_with
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: AppearanceState.subtitleColor
        font.family: Theme.font.family
        font.pixelSize: 15
    }
    Repeater {
        model: cards
        delegate: SyncCard {
            required property string name
            required property string ip
            required property int wsPort
            required property bool isAcceptState
            candidate: ({name: name, ip: ip, wsPort: wsPort, isAcceptState: isAcceptState})
            width: root.width
        }
    }
}
