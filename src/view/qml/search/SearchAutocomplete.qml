import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"

// A one-line search field that shows suggestions under itself while it has the focus; the keys
// walk through them. The owner gives the suggestion source, the debounce delay and the focus node,
// and hears a submitted text.
Item {
    id: root
    objectName: "searchAutocomplete"
    property string hint: ""
    property SuggestionSource source: null
    property int debounceDelay: 300
    property FieldFocusNode focusNode: null
    // The list spans the window (narrow) or hangs under the field, as wide as it.
    property bool isFullWidth: false
    // The text at creation; read once.
    property string initial: ""
    property Component prefix: null
    property color bgColor: AppearanceState.bgColor
    property real insetLeft: 0
    property real insetRight: 0
    signal submitted(string text)

    readonly property alias text: field.text
    readonly property bool listShown: core.count > 0 && field.activeFocus

    implicitHeight: 42

    // Where the field sits in the window, for the full-width list: read again whenever the list
    // shows and whenever the window or the field changes size.
    property real _sceneX: 0
    function _place() { _sceneX = root.mapToItem(null, 0, 0).x }
    onListShownChanged: _place()
    onWidthChanged: _place()
    Connections {
        target: root.Window.window
        function onWidthChanged() { root._place() }
        function onHeightChanged() { root._place() }
    }

    function _takeFocus() { if (root.visible) field.forceActiveFocus() }
    // The owner's copy of the text changed from outside: the field shows it, as if filled in.
    function replaceText(text) {
        if (field.text === text) return
        field.text = text
        field.cursorPosition = text.length
    }

    Autocomplete {
        id: core
        source: root.source
        debounceDelay: root.debounceDelay
        focusNode: root.focusNode
        keys: SuggestionKeys
        fieldItem: box
        listItem: list.contentItem
        onTextReplaced: text => {
            field.text = text
            field.cursorPosition = text.length
        }
        onSubmitted: text => root.submitted(text)
    }

    Connections {
        target: root.focusNode
        // After the key that asked for it is delivered: it must not type itself into the field.
        function onFocusRequested() { Qt.callLater(root._takeFocus) }
        function onUnfocusRequested() { if (field.activeFocus) field.focus = false }
    }

    Rectangle {
        id: box
        objectName: "searchFieldBox"
        width: parent.width
        height: Math.min(parent.height, 42)
        anchors.verticalCenter: parent.verticalCenter
        radius: 20
        color: root.bgColor

        // Square bottom corners while the hanging list shows: field and list make one shape.
        Rectangle {
            objectName: "searchFieldSquareCorners"
            visible: root.listShown && !root.isFullWidth
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: parent.radius
            color: root.bgColor
        }

        Loader {
            id: prefixLoader
            anchors { left: parent.left; leftMargin: root.insetLeft; verticalCenter: parent.verticalCenter }
            sourceComponent: root.prefix
        }

        TextField {
            id: field
            objectName: "searchField"
            anchors {
                left: prefixLoader.right
                leftMargin: root.prefix ? 0 : root.insetLeft
                right: clearButton.left
                verticalCenter: parent.verticalCenter
            }
            leftPadding: 0
            rightPadding: 0
            background: null
            placeholderText: root.hint
            placeholderTextColor: "grey"
            color: AppearanceState.textColor
            selectionColor: AppearanceState.focusSuggestionColor
            selectedTextColor: AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 14
            selectByMouse: true
            cursorDelegate: Rectangle { width: 1; color: "grey"; visible: field.cursorVisible }
            Component.onCompleted: text = root.initial
            onActiveFocusChanged: activeFocus ? core.onFocus(text) : core.onFocusLost()
            onTextEdited: core.onTextEdited(text)
            // A submitted search closes the list.
            onAccepted: {
                const submittedText = text
                focus = false
                root.submitted(submittedText)
            }
        }

        ButtonBase {
            id: clearButton
            objectName: "searchClearButton"
            anchors { right: parent.right; rightMargin: root.insetRight; verticalCenter: parent.verticalCenter }
            implicitWidth: 36
            implicitHeight: 36
            contentItem: Item {
                Icon { anchors.centerIn: parent; codePoint: 0xe4f6; weight: Icons.Thin; size: 20; color: AppearanceState.textColor }
            }
            background: Rectangle {
                radius: 18
                color: clearButton.pressed ? AppearanceState.focusColor : "transparent"
                HoverOverlay { radius: parent.radius; visible: clearButton.hovered }
            }
            onClicked: {
                field.clear()
                core.onCleared()
            }
        }
    }

    Popup {
        id: list
        objectName: "suggestionsPopup"
        x: root.isFullWidth ? -root._sceneX : 0
        y: box.y + (root.isFullWidth ? 47 : 42)
        width: root.isFullWidth ? root.Window.width : root.width
        height: separator.height + rows.height
        padding: 0
        focus: false
        modal: false
        closePolicy: Popup.NoAutoClose
        visible: root.listShown

        background: Rectangle {
            color: root.bgColor
            radius: root.isFullWidth ? 0 : 20
            // Only the bottom corners are round.
            Rectangle {
                visible: !root.isFullWidth
                anchors { left: parent.left; right: parent.right; top: parent.top }
                height: parent.radius
                color: root.bgColor
            }
        }

        contentItem: Column {
            objectName: "suggestionsList"
            Rectangle {
                id: separator
                width: parent.width
                height: root.isFullWidth ? 0 : 1
                color: AppearanceState.tint15
            }
            ListView {
                id: rows
                objectName: "suggestionRows"
                width: parent.width
                height: Math.min(52 * core.count, 416, 0.8 * root.Window.height)
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: core
                ScrollBar.vertical: ThemedScrollBar {}
                delegate: Rectangle {
                    id: row
                    objectName: "suggestionRow"
                    required property int index
                    required property string text
                    required property int icon
                    required property int iconWeight
                    required property bool highlighted
                    width: ListView.view.width
                    height: 52
                    color: highlighted ? AppearanceState.focusSuggestionColor : "transparent"

                    MouseArea {
                        id: rowArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: core.select(row.index)
                    }
                    HoverOverlay { visible: rowArea.containsMouse || fillButton.hovered }

                    Icon {
                        id: rowIcon
                        anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
                        codePoint: row.icon
                        weight: row.iconWeight
                        size: 20
                        color: AppearanceState.textColor
                    }
                    Text {
                        objectName: "suggestionText"
                        anchors { left: rowIcon.right; leftMargin: 14; verticalCenter: parent.verticalCenter }
                        width: Math.max(0, box.width - 120)
                        text: row.text
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: AppearanceState.textColor
                        font.family: Theme.font.family
                        font.pixelSize: 14
                    }
                    ButtonBase {
                        id: fillButton
                        objectName: "suggestionFillButton"
                        anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                        implicitWidth: 40
                        implicitHeight: 40
                        contentItem: Item {
                            Icon { anchors.centerIn: parent; codePoint: 57488; weight: Icons.Light; size: 20; color: AppearanceState.textColor }
                        }
                        background: Rectangle {
                            radius: 20
                            color: fillButton.pressed ? AppearanceState.focusColor : "transparent"
                        }
                        onClicked: core.fill(row.index)
                    }
                }
            }
        }
    }
}
