import QtQuick
import Corvane
import "../../inputs"

// The inputs of a plugin's control description, one below the other and aligned to the start.
// `page` is the built description (PluginControls); a rejected one shows its reason instead. A
// page the plugin makes anew keeps the inputs it shares with the old one (same type and id, in
// order), so a field being typed into or an open menu stays as it is.
Column {
    id: root
    objectName: "pluginControlsBody"
    property var page: null
    readonly property string error: page ? page.error : ""
    // Read once per page: the values written back so far included.
    readonly property var _elements: page && page.error === "" ? page.elements() : []
    // Each shown element, its index and its page by its key.
    property var _byKey: ({})
    spacing: 10
    width: parent ? parent.width : 0

    // An input is the same one across pages when its type and id are; the n-th of equal keys
    // pairs with the n-th.
    function _keysOf(elements) {
        const seen = {}
        return elements.map(element => {
            const base = element.type + "\u0000" + (element.id ?? "")
            seen[base] = (seen[base] ?? 0) + 1
            return base + "\u0000" + seen[base]
        })
    }
    // Brings the rows into the order of the new elements, moving the kept ones and making only
    // the new ones.
    function _sync() {
        const keys = _keysOf(_elements)
        const byKey = {}
        keys.forEach((key, index) => { byKey[key] = {element: _elements[index], index: index, page: page} })
        _byKey = byKey
        for (let i = 0; i < keys.length; ++i) {
            let found = -1
            for (let j = i; j < rows.count; ++j)
                if (rows.get(j).key === keys[i]) { found = j; break }
            if (found < 0) rows.insert(i, {key: keys[i]})
            else if (found !== i) rows.move(found, i, 1)
        }
        if (rows.count > keys.length) rows.remove(keys.length, rows.count - keys.length)
    }
    on_ElementsChanged: _sync()
    Component.onCompleted: _sync()

    ListModel { id: rows }

    // The inputs write the chosen value under "initial"; it goes on into the plugin's description.
    function _liveElement(element, index, page) {
        return new Proxy(element, {
            set(target, key, value) {
                target[key] = value
                if (key === "initial") page.storeInitial(index, value)
                return true
            }
        })
    }
    // The plugin's function of element `index`: a promise of the call, failing when the call failed.
    function _callOf(index, page) {
        return value => new Promise((resolve, reject) => page.call(index, value, ok => ok ? resolve() : reject()))
    }

    Text {
        objectName: "pluginControlsError"
        visible: root.error !== ""
        width: root.width
        text: root.error
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: AppearanceState.accentColor
        font.family: Theme.font.family
        font.pixelSize: 14
    }

    Repeater {
        model: rows
        delegate: Loader {
            id: slot
            required property string key
            readonly property var shown: root._byKey[key]
            // Kept while the row goes: its input still reports to the page it came from.
            property var from: null
            Component.onCompleted: from = shown
            onShownChanged: if (shown) from = shown
            readonly property var element: from ? from.element : ({})
            width: element.type === "space" ? undefined : root.width
            sourceComponent: element.type === "text" ? textElement : element.type === "space" ? spaceElement
                           : element.type !== undefined ? inputElement : null

            Component {
                id: textElement
                Text {
                    objectName: "pluginControlText"
                    text: slot.element.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: AppearanceState.textColor
                    font.family: Theme.font.family
                    font.pixelSize: slot.element.fontSize !== undefined ? slot.element.fontSize : 14
                }
            }
            Component {
                id: spaceElement
                Item {
                    objectName: "pluginControlSpace"
                    implicitWidth: slot.element.width !== undefined ? slot.element.width : 0
                    implicitHeight: slot.element.height !== undefined ? slot.element.height : 0
                }
            }
            Component {
                id: inputElement
                InputFromJson {
                    element: root._liveElement(slot.element, slot.from.index, slot.from.page)
                    call: root._callOf(slot.from.index, slot.from.page)
                }
            }
        }
    }
}
