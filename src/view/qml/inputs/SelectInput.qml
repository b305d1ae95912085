import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"

// A drop-down of [value, label] pairs that cannot be typed into. The field shows the chosen
// entry's label (at first the one equal to `initial`, empty when none is); the menu marks the
// entry equal to `initial`. With `icon`, every entry but the one of value 0 has a button for it.
ComboBox {
    id: root
    objectName: "selectInput"
    property var elements: []
    property var initial: null
    property int icon: -1
    property bool isSmall: false
    signal selected(var value)
    signal iconPressed(var value)

    readonly property int initialIndex: elements.findIndex(e => e[0] === initial)
    // The value the field shows: the initial one, then the one last chosen, until the owner gives
    // another initial. Kept as a value: a new list of entries (an added server) must not move it.
    property var _shownValue: initial
    readonly property int _shownIndex: elements.findIndex(e => e[0] === _shownValue)
    focusPolicy: Qt.NoFocus
    editable: false
    model: elements.map(e => e[1])
    currentIndex: _shownIndex
    displayText: _shownIndex >= 0 ? elements[_shownIndex][1] : ""
    implicitHeight: isSmall ? 36 : 42
    font.pixelSize: 14
    // The width that shows the longest label whole, beside the caret.
    readonly property real fittingWidth: Math.ceil(Math.max(0, ...elements.map(e => metrics.advanceWidth(e[1])))) + 12 + 34

    FontMetrics { id: metrics; font: root.font }

    // The owner rebuilding with another initial shows it again.
    onInitialChanged: _shownValue = initial
    // The control puts its index back to the first entry when its model changes.
    onModelChanged: currentIndex = Qt.binding(() => _shownIndex)
    onActivated: (index) => {
        const value = elements[index][0]
        ViewLog.blue("sel=" + value)
        _shownValue = value
        currentIndex = Qt.binding(() => _shownIndex)
        root.selected(value)
    }

    contentItem: Text {
        leftPadding: 12
        text: root.displayText
        textFormat: Text.PlainText
        font: root.font
        color: AppearanceState.textColor
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: Icon {
        x: root.width - width - 10
        y: (root.height - height) / 2
        name: root.popup.visible ? "caret_up" : "caret_down"
        size: 14
        color: AppearanceState.textColor
    }
    background: Rectangle {
        radius: 5
        color: root.hovered ? AppearanceState.tint02 : AppearanceState.tint04
        border.width: 1
        border.color: AppearanceState.tint15
    }
    delegate: ItemDelegate {
        id: entry
        required property int index
        required property var modelData
        objectName: "selectEntry"
        readonly property var value: root.elements[index][0]
        readonly property bool hasIcon: root.icon >= 0 && value !== 0
        width: root.width
        leftPadding: 12
        rightPadding: 12
        focusPolicy: Qt.NoFocus
        contentItem: Row {
            spacing: 8
            Text {
                width: entry.width - 24 - (entry.hasIcon ? 30 : 0)
                anchors.verticalCenter: parent.verticalCenter
                text: entry.modelData
                textFormat: Text.PlainText
                font: root.font
                color: AppearanceState.textColor
                elide: Text.ElideRight
            }
            OutlinedStandardButton {
                objectName: "selectEntryIcon"
                visible: entry.hasIcon
                anchors.verticalCenter: parent.verticalCenter
                borderWidth: 0
                iconCodePoint: root.icon
                textColor: AppearanceState.primaryColor
                onClicked: root.iconPressed(entry.value)
            }
        }
        background: Rectangle {
            color: entry.index === root.initialIndex ? AppearanceState.tint07
                 : entry.hovered ? AppearanceState.tint04 : "transparent"
        }
    }
    popup: Popup {
        y: root.height + 3
        width: root.width
        padding: 0
        implicitHeight: Math.min(contentItem.implicitHeight, 300)
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: root.popup.visible ? root.delegateModel : null
        }
        background: Rectangle {
            radius: 6
            color: AppearanceState.bgColor
            border.width: 1
            border.color: AppearanceState.tint15
        }
    }
}
