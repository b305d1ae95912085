import QtQuick
import Corvane
import "../menus"
import "../search"

// The narrow layout's app bar: the menu, the headline with the up button and the actions; in
// search mode a close button and the search field instead.
Rectangle {
    id: bar
    objectName: "appBar"
    // The drawers whose left drawer the menu button opens.
    property Item drawers: null

    readonly property bool isSourcePage: AppState.page === 4
    readonly property bool isSearchMode: AppState.sourceShowsSearch && AppState.isSearchShown && isSourcePage
    readonly property var _controls: isSourcePage ? AppState.sourceRightControls : []

    height: 54
    color: AppearanceState.bgColor

    BarIconButton {
        id: leading
        objectName: bar.isSearchMode ? "searchCloseButton" : "menuButton"
        anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
        iconName: bar.isSearchMode ? "close" : "menu"
        haloRadius: bar.isSearchMode ? 20 : 28
        onClicked: {
            if (bar.isSearchMode) AppState.isSearchShown = false
            else if (bar.drawers) bar.drawers.openDrawer()
        }
    }

    SearchBox {
        objectName: "appBarSearch"
        visible: bar.isSearchMode
        anchors { left: leading.right; right: parent.right; rightMargin: 8; top: parent.top; bottom: parent.bottom; topMargin: 6; bottomMargin: 6 }
    }

    Row {
        id: titleRow
        visible: !bar.isSearchMode
        anchors { left: leading.right; right: actions.left; verticalCenter: parent.verticalCenter }
        Text {
            id: headline
            objectName: "headline"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, titleRow.width - up.width)
            // The application state does not notify a language change: the text table does.
            text: (Theme.lang.code, AppState.headlineTitle)
            textFormat: Text.PlainText
            color: AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 20
            elide: Text.ElideRight
        }
        UpButton { id: up; anchors.verticalCenter: parent.verticalCenter }
    }

    Row {
        id: actions
        visible: !bar.isSearchMode
        anchors { right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter }
        DownloadsIndicator { anchors.verticalCenter: parent.verticalCenter }
        SortByWidget { anchors.verticalCenter: parent.verticalCenter }
        Repeater {
            model: bar._controls.filter(c => c === "settings")
            BarIconButton {
                objectName: "sourceSettingsButton"
                anchors.verticalCenter: parent.verticalCenter
                iconName: "gear"
                onClicked: MainLayout.onSourceSettingsClick()
            }
        }
        BarIconButton {
            objectName: "searchButton"
            visible: bar.isSourcePage && AppState.sourceShowsSearch && bar._controls.indexOf("search") >= 0
            anchors.verticalCenter: parent.verticalCenter
            iconName: "magnifying_glass"
            // From the current value, not the one the bar was built with.
            onClicked: {
                AppState.isSearchShown = !AppState.isSearchShown
                if (AppState.isSearchShown && !SearchFocusNode.hasFocus) SearchFocusNode.requestFocus()
            }
        }
    }
}
