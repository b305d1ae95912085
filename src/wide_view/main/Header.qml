import QtQuick
import Corvane
import "../../view/qml/main"
import "../../view/qml/menus"
import "../../view/qml/search"
import "../../view/qml/components"

// The wide header: the title with the up button, the search field in the middle 0.3 of the
// window, and the actions at the end.
Rectangle {
    id: header
    objectName: "header"
    property string title: ""
    property bool showSearch: false
    property bool isRightPanelOpen: true
    signal rightPanelToggle()

    readonly property var _controls: AppState.page === 4 ? AppState.sourceRightControls : []

    height: 66
    color: AppearanceState.bgColorOrTransparent

    Item {
        id: left
        anchors { left: parent.left; leftMargin: 30; right: middle.left; top: parent.top; bottom: parent.bottom }
        Row {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            Text {
                objectName: "headline"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, left.width - up.width)
                // The application state does not notify a language change: the text table does.
                text: (Theme.lang.code, header.title)
                textFormat: Text.PlainText
                color: AppearanceState.textColor
                font.family: Theme.font.family
                font.pixelSize: 16
                elide: Text.ElideRight
            }
            UpButton { id: up; anchors.verticalCenter: parent.verticalCenter }
        }
    }

    Item {
        id: middle
        objectName: "headerSearchSlot"
        anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; bottom: parent.bottom; topMargin: 12; bottomMargin: 12 }
        width: 0.3 * header.width
        SearchBox {
            anchors.fill: parent
            visible: header.showSearch && AppState.sourceShowsSearch
            isWide: true
            bgColor: {
                const tint = AppearanceState.tint05
                return Qt.rgba(tint.r, tint.g, tint.b, AppearanceState.overBgAlpha / 255)
            }
            insetLeft: 16
            insetRight: 16
            prefix: Item {
                implicitWidth: 44
                implicitHeight: 24
                Icon { anchors.centerIn: parent; codePoint: 0xe30c; size: 24; color: AppearanceState.textColor }
            }
        }
    }

    Row {
        id: actions
        anchors { right: parent.right; rightMargin: 30; verticalCenter: parent.verticalCenter }
        spacing: 4
        DownloadsIndicator { anchors.verticalCenter: parent.verticalCenter }
        SelectionInfo { anchors.verticalCenter: parent.verticalCenter }
        SortByWidget { anchors.verticalCenter: parent.verticalCenter }
        BarIconButton {
            objectName: "sourceSettingsButton"
            visible: header._controls.indexOf("settings") >= 0
            anchors.verticalCenter: parent.verticalCenter
            iconName: "gear"
            onClicked: MainLayout.onSourceSettingsClick()
        }
        Rectangle {
            objectName: "queueLyricsSwitch"
            visible: AppState.hasLyricsPlugin
            anchors.verticalCenter: parent.verticalCenter
            width: visible ? switchRow.width + 8 : 0
            height: switchRow.height
            radius: 12
            color: "transparent"
            border.width: 1
            border.color: AppearanceState.tint07
            readonly property bool lyricsShown: AppState.hasLyricsPlugin && AppState.isLyricsShown
            Row {
                id: switchRow
                anchors.centerIn: parent
                spacing: 5
                BarIconButton {
                    objectName: "queueSwitchButton"
                    haloRadius: 16
                    iconName: "queue"
                    iconColor: parent.parent.lyricsShown ? AppearanceState.subtitleColor : AppearanceState.textColor
                    onClicked: { MainLayout.logView("onTap"); AppState.isLyricsShown = false }
                }
                BarIconButton {
                    objectName: "lyricsSwitchButton"
                    haloRadius: 16
                    iconName: "lyrics"
                    iconColor: parent.parent.lyricsShown ? AppearanceState.textColor : AppearanceState.subtitleColor
                    onClicked: { MainLayout.logView("onTap"); AppState.isLyricsShown = true }
                }
            }
        }
        BarIconButton {
            objectName: "rightPanelToggle"
            anchors.verticalCenter: parent.verticalCenter
            iconName: "sidebar"
            iconWeight: header.isRightPanelOpen ? Icons.Fill : Icons.Regular
            onClicked: header.rightPanelToggle()
        }
    }
}
