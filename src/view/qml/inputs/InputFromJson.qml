import QtQuick
import Corvane
import "fromJson.js" as FromJson

// The input one element of a plugin's control description asks for, wired to `call` (the
// function that calls the plugin with the value; a button's takes none). A malformed element
// builds nothing and leaves its reason in `error`.
Loader {
    id: root
    objectName: "inputFromJson"
    property var element: ({})
    property var call: function () {}
    property string error: ""

    readonly property var built: {
        const type = element.type
        try {
            error = ""
            if (type === "textInput") return {url: "TextInput.qml", made: FromJson.textInput(element, call)}
            if (type === "selectInput") return {url: "SelectInput.qml", made: FromJson.selectInput(element, call)}
            if (type === "radioGroupInput") return {url: "RadioGroupInput.qml", made: FromJson.radioGroupInput(element, call)}
            if (type === "checkboxInput") return {url: "CheckboxInput.qml", made: FromJson.checkboxInput(element, call, false)}
            if (type === "switchInput") return {url: "CheckboxInput.qml", made: FromJson.checkboxInput(element, call, true)}
            if (type === "buttonInput") return {url: "ButtonInput.qml", made: FromJson.buttonInput(element, call)}
            error = "Controls type error"
        } catch (e) {
            error = e.message
        }
        return null
    }

    Component.onCompleted: if (built) setSource(built.url, built.made.props)
    onLoaded: {
        const handle = built.made.onValue
        const type = element.type
        if (type === "checkboxInput" || type === "switchInput") item.acceptChange = handle
        else if (type === "textInput" || type === "radioGroupInput") item.changed.connect(handle)
        else if (type === "selectInput") item.selected.connect(handle)
        else if (type === "buttonInput") item.pressed.connect(handle)
    }
}
