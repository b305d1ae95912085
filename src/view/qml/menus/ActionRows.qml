import QtQuick
import QtQml.Models
import Corvane
import "../components"

// The rows of the open action list, one ActionButton per entry of the Actions focus state; a
// press runs the entry (a row whose action still runs ignores it). Scrolls when the box is
// shorter than the list.
ListView {
    id: list
    objectName: "actionRows"
    property bool showsFocus: true
    // The widest row's natural width, for boxes as wide as their content.
    readonly property real widestRow: _widestText + 16 + 20 + 12 + 16

    property real _widestText: 0

    model: ActionsList
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    interactive: contentHeight > height
    currentIndex: showsFocus ? ActionsList.focusedIndex : -1
    highlightFollowsCurrentItem: false
    onCurrentIndexChanged: if (currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Contain)

    delegate: ActionButton {
        required property int index
        required property var model
        width: ListView.view.width
        text: model.text
        iconCodePoint: model.iconCodePoint
        isFocused: list.showsFocus && index === ActionsList.focusedIndex
        onPressed: ActionsList.run(index)
    }

    Instantiator {
        model: ActionsList
        delegate: TextMetrics {
            required property var model
            font.pixelSize: 14
            font.family: Theme.font.family
            text: model.text
        }
        onObjectAdded: list._measure()
        onObjectRemoved: list._measure()
        id: metrics
    }

    function _measure() {
        let widest = 0
        for (let i = 0; i < metrics.count; ++i) {
            const m = metrics.objectAt(i)
            if (m) widest = Math.max(widest, m.advanceWidth)
        }
        _widestText = Math.ceil(widest)
    }
}
