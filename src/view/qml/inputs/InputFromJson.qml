import QtQuick
import Corvane
import "fromJson.js" as FromJson

// The input one element of a plugin's control description asks for, wired to `call` (the
// function that calls the plugin with the value; a button's takes none). A malformed element
// builds nothing and leaves its reason in `error`. The input is built once; a new `element` and
// `call` (the plugin made its page anew) take the changes that come after.
Loader {
    id: root
    objectName: "inputFromJson"
    property var element: ({})
    property var call: function () {}
    property string error: ""

    // The element and call of the description that holds the input now.
    function _live() { return {element: element, call: call} }
    // A check box and a select show the initial value of a new description; a text field and a
    // radio group keep what the user chose.
    onElementChanged: {
        const type = element.type
        if (item && (type === "checkboxInput" || type === "switchInput")) item.initial = element.initial === true
        else if (item && type === "selectInput") item.initial = element.initial ?? null
    }

    function _build() {
        const type = element.type
        try {
            error = ""
            if (type === "textInput") return {url: "TextInput.qml", made: FromJson.textInput(element, _live)}
            if (type === "selectInput") return {url: "SelectInput.qml", made: FromJson.selectInput(element, _live)}
            if (type === "radioGroupInput") return {url: "RadioGroupInput.qml", made: FromJson.radioGroupInput(element, _live)}
            if (type === "checkboxInput") return {url: "CheckboxInput.qml", made: FromJson.checkboxInput(element, _live, false)}
            if (type === "switchInput") return {url: "CheckboxInput.qml", made: FromJson.checkboxInput(element, _live, true)}
            if (type === "buttonInput") return {url: "ButtonInput.qml", made: FromJson.buttonInput(element, _live)}
            error = "Controls type error"
        } catch (e) {
            error = e.message
        }
        return null
    }

    Component.onCompleted: {
        const built = _build()
        if (!built) return
        const type = element.type
        const handle = built.made.onValue
        setSource(built.url, built.made.props)
        if (!item) return
        if (type === "checkboxInput" || type === "switchInput") item.acceptChange = handle
        else if (type === "textInput" || type === "radioGroupInput") item.changed.connect(handle)
        else if (type === "selectInput") item.selected.connect(handle)
        else if (type === "buttonInput") item.pressed.connect(handle)
    }
}
