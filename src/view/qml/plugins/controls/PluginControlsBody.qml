import QtQuick
import Corvane
import "../../inputs"

// The inputs of a plugin's control description, one below the other and aligned to the start.
// `page` is the built description (PluginControls); a rejected one shows its reason instead.
Column {
    id: root
    objectName: "pluginControlsBody"
    property var page: null
    readonly property string error: page ? page.error : ""
    // Read once per view: the values written back so far included.
    readonly property var _elements: page && page.error === "" ? page.elements() : []
    spacing: 10
    width: parent ? parent.width : 0

    // The inputs write the chosen value under "initial"; it goes on into the plugin's description.
    function _liveElement(element, index) {
        const page = root.page
        return new Proxy(element, {
            set(target, key, value) {
                target[key] = value
                if (key === "initial") page.storeInitial(index, value)
                return true
            }
        })
    }
    // The plugin's function of element `index`: a promise of the call, failing when the call failed.
    function _callOf(index) {
        const page = root.page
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
        model: root._elements.length
        delegate: Loader {
            id: slot
            required property int index
            readonly property var element: root._elements[index]
            width: element.type === "space" ? undefined : root.width
            sourceComponent: element.type === "text" ? textElement : element.type === "space" ? spaceElement : inputElement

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
                    element: root._liveElement(slot.element, slot.index)
                    call: root._callOf(slot.index)
                }
            }
        }
    }
}
