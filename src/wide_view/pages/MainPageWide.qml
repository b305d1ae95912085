import QtQuick
import Corvane
import "../../view/qml/components"
import "../controls"

// The wide layout: the sidebar, the header over the page body, the right panel and the player
// controls along the bottom.
Rectangle {
    id: page
    objectName: "mainPageWide"
    color: AppearanceState.bgColorOrTransparent

    readonly property var _sidebarIcons: [Icons.glyphs.gear, Icons.glyphs.palette, Icons.glyphs.wifi,
                                          Icons.glyphs.puzzle, Icons.glyphs.folder]

    Rectangle {
        id: sidebar
        objectName: "sidebar"
        anchors { left: parent.left; top: parent.top; bottom: controls.top }
        width: Math.round(page.width * 0.2)
        color: AppearanceState.bgColor

        Row {
            objectName: "sidebarHeader"
            anchors { left: parent.left; leftMargin: 22; top: parent.top; topMargin: 17 }
            spacing: 12
            Image {
                width: 32
                height: 32
                sourceSize: Qt.size(64, 64)
                source: "qrc:/assets/icons/corvane.svg"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Corvane"
                textFormat: Text.PlainText
                color: AppearanceState.textColor
                font.family: Theme.font.family
                font.pixelSize: 18
                font.weight: Font.Medium
            }
        }

        Column {
            anchors { left: parent.left; right: parent.right; top: parent.top; topMargin: 66 }
            Repeater {
                model: AppState.sidebarLabels
                ListButton {
                    required property int index
                    required property string modelData
                    width: sidebar.width
                    text: modelData
                    iconCodePoint: index < page._sidebarIcons.length ? page._sidebarIcons[index] : Icons.glyphs.vinyl_record
                    isFocused: FocusManagerState.stateName === "SidebarNav" && FocusManagerState.sidebarIndex === index
                    onClicked: FocusManagerState.onSidebarClick(index)
                }
            }
        }
    }

    Rectangle {
        anchors { left: sidebar.right; top: parent.top; bottom: controls.top }
        width: 1
        color: AppearanceState.separatorColor
    }

    Item {
        id: center
        anchors { left: sidebar.right; leftMargin: 1; right: rightPanel.left; top: parent.top; bottom: controls.top }

        Item {
            id: header
            objectName: "header"
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: 66

            Text {
                objectName: "headline"
                anchors { left: parent.left; leftMargin: 24; right: parent.right; rightMargin: 24; verticalCenter: parent.verticalCenter }
                // The application state does not notify a language change: the text table does.
            text: Theme.lang.code, AppState.headlineTitle
                textFormat: Text.PlainText
                color: AppearanceState.primaryColor
                font.family: Theme.font.family
                font.pixelSize: 22
                elide: Text.ElideRight
            }
        }

        Item {
            objectName: "pageBody"
            anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom }
        }
    }

    Rectangle {
        id: rightPanel
        objectName: "rightPanel"
        anchors { right: parent.right; top: parent.top; bottom: controls.top }
        width: Math.round(page.width * 0.3)
        color: AppearanceState.queueBtnColor

        Rectangle {
            anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
            width: 1
            color: AppearanceState.separatorColor
        }

        Text {
            objectName: "rightPanelTitle"
            anchors { left: parent.left; leftMargin: 20; top: parent.top; topMargin: 22 }
            text: Theme.lang.Queue
            textFormat: Text.PlainText
            color: AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 16
        }
    }

    Rectangle {
        id: controls
        objectName: "playerControls"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 80
        color: AppearanceState.bgColor

        BottomControlsWide { anchors.fill: parent }
    }
}
