.pragma library
// The inputs' factories over one element of a plugin's control description: the fields read
// from the element (a TypeError when a required one is missing or of another kind) and the
// write-back of the chosen value under "initial", so the next build shows it. `live()` gives the
// element and the plugin call of the input at the moment of a change ({element, call}): a page
// the plugin made anew keeps its inputs, whose changes then go to the new description.

// The number of the latest change of each element: a slow earlier plugin call that completes
// last must not overwrite a newer choice.
const latestChange = new WeakMap()

function _nextChange(element) {
    const n = (latestChange.get(element) || 0) + 1
    latestChange.set(element, n)
    return n
}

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

// Calls the plugin and, once the call has completed, keeps the value unless a newer change came.
function _storeAfterCall(live, value) {
    const {element, call} = live()
    const n = _nextChange(element)
    return Promise.resolve(call(value)).then(() => {
        if (latestChange.get(element) === n) element.initial = value
    }, () => {})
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
        onValue: value => _storeAfterCall(live, value)
    }
}

function selectInput(element, live) {
    _field(element, "id", "string", true)
    return {
        props: {elements: _pairs(element), initial: _field(element, "initial", "string", false) ?? null,
                isSmall: false, icon: -1},
        onValue: value => _storeAfterCall(live, value)
    }
}

function radioGroupInput(element, live) {
    _field(element, "id", "string", true)
    return {
        props: {elements: _pairs(element), initial: _field(element, "initial", "string", true)},
        onValue: value => _storeAfterCall(live, value)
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
            _nextChange(now.element)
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
