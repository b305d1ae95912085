import QtQuick
import Corvane

// The main window's search over the current source: its suggestions and the search history under
// the field, the search on submit. Nothing while the source offers no search or the box is hidden.
Item {
    id: box
    objectName: "searchBox"
    property bool isWide: AppState.isWide
    property FieldFocusNode focusNode: SearchFocusNode
    property Component prefix: null
    property color bgColor: AppearanceState.bgColor
    property real insetLeft: 0
    property real insetRight: 0
    readonly property Item field: loader.item

    SearchHelper {
        id: helper
        objectName: "searchHelper"
        appState: AppState
        sourceId: AppState.currentSourceId
    }

    // The node's text changes from outside too (leaving the results empties it): a shown field
    // follows.
    Connections {
        target: box.focusNode
        function onTextChanged() { if (loader.item) loader.item.replaceText(box.focusNode.text) }
    }

    Loader {
        id: loader
        anchors.fill: parent
        active: box.visible && AppState.sourceShowsSearch
        sourceComponent: SearchAutocomplete {
            // The text table notifies a language change, not the application state.
            hint: Theme.lang.Search
            source: helper
            debounceDelay: 0
            focusNode: box.focusNode
            // The text outlives this field: the page, the layout or the narrow box may come anew.
            initial: box.focusNode ? box.focusNode.text : ""
            onTextChanged: if (box.focusNode) box.focusNode.text = text
            isFullWidth: !box.isWide
            prefix: box.prefix
            bgColor: box.bgColor
            insetLeft: box.insetLeft
            insetRight: box.insetRight
            onSubmitted: text => helper.submit(text)
        }
    }
}
