import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"
import "../playlist"

// The playlist editor: the name (the favourites keep theirs), Save, and the tracks in an order
// the user changes by dragging their handles.
Item {
    id: editor
    objectName: "modifyPlaylist"
    readonly property real rowHeight: 66

    Component.onCompleted: {
        PlaylistEditor.attachCurrent()
        ContentsState.logBuild("ModifyPlaylist")
    }

    Item {
        id: header
        x: 12
        y: 18
        width: parent.width - 24
        height: Math.max(nameColumn.implicitHeight, saveButton.height + 4)

        Column {
            id: nameColumn
            anchors { left: parent.left; right: saveButton.left; rightMargin: 24 }
            spacing: 4

            Text {
                objectName: "favouritesName"
                visible: PlaylistEditor.isFavourites
                width: parent.width
                text: Theme.lang.Favourites
                textFormat: Text.PlainText
                lineHeight: 1.0
                color: AppearanceState.textColor
                font.family: Theme.font.family
                font.pixelSize: 20
            }
            TextField {
                id: nameField
                objectName: "playlistNameField"
                visible: !PlaylistEditor.isFavourites
                width: parent.width
                text: PlaylistEditor.name
                leftPadding: 6
                rightPadding: 6
                topPadding: 12
                bottomPadding: 12
                color: AppearanceState.textColor
                selectByMouse: true
                selectionColor: AppearanceState.primaryColor
                selectedTextColor: AppearanceState.bgColor
                font.family: Theme.font.family
                font.pixelSize: 16
                onTextEdited: PlaylistEditor.setName(text)
                // Typing a name must not fire key bindings: they are off while the field has the focus.
                property var _heldBindings: null
                onActiveFocusChanged: {
                    if (activeFocus && _heldBindings === null) {
                        _heldBindings = Dialogs.disableBindings()
                    } else if (!activeFocus && _heldBindings !== null) {
                        Dialogs.enableBindings(_heldBindings)
                        _heldBindings = null
                    }
                }
                Component.onDestruction: if (_heldBindings !== null) Dialogs.enableBindings(_heldBindings)
                // A filled field with rounded upper corners, underlined in the text colour.
                background: Item {
                    clip: true
                    Rectangle {
                        width: parent.width
                        height: parent.height + 4
                        radius: 4
                        color: AppearanceState.tint04
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: nameField.activeFocus ? 2 : 1
                        color: AppearanceState.textColor
                    }
                }
            }
            Text {
                objectName: "playlistNameError"
                visible: text !== ""
                width: parent.width
                text: PlaylistEditor.errorText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.errorColor
                font.family: Theme.font.family
                font.pixelSize: 12
            }
        }

        StandardButton {
            id: saveButton
            objectName: "playlistSaveButton"
            anchors { right: parent.right; rightMargin: 8; top: parent.top; topMargin: 4 }
            text: Theme.lang.Save
            onClicked: PlaylistEditor.save()
        }
    }

    ListView {
        id: list
        objectName: "playlistEditorList"
        anchors { left: parent.left; right: parent.right; top: header.bottom; topMargin: 12; bottom: parent.bottom }
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: PlaylistEditor
        // Rows move in the model itself: the moved row's delegate keeps its picture.
        move: Transition { NumberAnimation { property: "y"; duration: 150 } }
        displaced: Transition { NumberAnimation { property: "y"; duration: 150 } }
        footer: Item { width: 1; height: AppState.isWide ? 0 : 118 }
        ScrollBar.vertical: ThemedScrollBar {}

        // Where a dragged row would land: a line before that position.
        property int dragFrom: -1
        property int dropAt: -1

        Rectangle {
            objectName: "dropIndicator"
            visible: list.dragFrom >= 0 && list.dropAt >= 0
            x: 12
            width: list.width - 24
            height: 2
            color: AppearanceState.primaryColor
            y: list.dropAt * editor.rowHeight - list.contentY - 1
            z: 2
        }

        delegate: PlaylistRow {
            width: list.width
            height: editor.rowHeight
            dragging: list.dragFrom === index
            onDragMoved: (contentY) => {
                list.dragFrom = index
                list.dropAt = Math.max(0, Math.min(list.count, Math.floor(contentY / editor.rowHeight + 0.5)))
            }
            onDragEnded: {
                const from = list.dragFrom, to = list.dropAt
                list.dragFrom = -1
                list.dropAt = -1
                if (from >= 0 && to >= 0) PlaylistEditor.moveItem(from, to)
            }
            onDragCanceled: {
                list.dragFrom = -1
                list.dropAt = -1
            }
        }
    }
}
