.pragma library
// The inputs' factories over one element of a plugin's control description: the fields read
// from the element (a TypeError when a required one is missing or of another kind) and the
// write-back of the chosen value under "initial", so the next build shows it. `live()` gives the
// element and the plugin call of the input at the moment of a change ({element, call}): a page
// the plugin made anew keeps its inputs, whose changes then go to the new description.

function _field(element, key, type, required) {
    const value = element[key]
    if (value === undefined || value === null) {
        if (required) throw new TypeError("Missing \"" + key + "\"")
        return undefined
    }
    if (typeof value !== type) throw new TypeError("\"" + key + "\" is not a " + type)
    return value
}

function _pairs(element) {
    const elements = element.elements
    if (!Array.isArray(elements)) throw new TypeError("\"elements\" is not a list")
    for (const pair of elements)
        if (!Array.isArray(pair) || pair.length !== 2 || typeof pair[0] !== "string" || typeof pair[1] !== "string")
            throw new TypeError("An element of \"elements\" is not a pair of texts")
    return elements
}

// The change handler of a text, select or radio input: it calls the plugin and, once the call
// has completed, keeps the value unless a newer change came (a slow earlier call that completes
// last must not overwrite a newer choice). The count is the input's own, so nothing of it
// outlives the page; this engine's WeakMap never drops its dead keys, and a lookup after a
// collection reads freed objects.
function _storingHandler(live) {
    let latest = 0
    return value => {
        const {element, call} = live()
        const n = ++latest
        return Promise.resolve(call(value)).then(() => {
            if (n === latest) element.initial = value
        }, () => {})
    }
}

function textInput(element, live) {
    _field(element, "id", "string", true)
    const maxWidth = _field(element, "maxWidth", "number", false)
    return {
        props: {
            initial: _field(element, "initial", "string", false) || "",
            hintText: _field(element, "hintText", "string", false) || "",
            label: _field(element, "label", "string", false) || "",
            maxWidth: maxWidth === undefined ? -1 : maxWidth,
            isWithCopy: _field(element, "isWithCopy", "boolean", false) || false
        },
        onValue: _storingHandler(live)
    }
}

function selectInput(element, live) {
    _field(element, "id", "string", true)
    return {
        props: {elements: _pairs(element), initial: _field(element, "initial", "string", false) ?? null,
                isSmall: false, icon: -1},
        onValue: _storingHandler(live)
    }
}

function radioGroupInput(element, live) {
    _field(element, "id", "string", true)
    return {
        props: {elements: _pairs(element), initial: _field(element, "initial", "string", true)},
        onValue: _storingHandler(live)
    }
}

// The state is kept at once and the toggle accepted; the plugin call is not waited for.
function checkboxInput(element, live, isSwitch) {
    _field(element, "id", "string", true)
    return {
        props: {initial: _field(element, "initial", "boolean", true), text: _field(element, "text", "string", false) || "",
                isSwitch: isSwitch},
        onValue: value => {
            const now = live()
            now.element.initial = value
            now.call(value)
            return true
        }
    }
}

function buttonInput(element, live) {
    _field(element, "id", "string", true)
    return {props: {text: _field(element, "text", "string", true)}, onValue: () => { live().call() }}
}
