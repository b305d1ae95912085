import QtQuick
import Corvane

// One back step while there is something to go back to; nothing at all otherwise.
BarIconButton {
    objectName: "upButton"
    // Every property of the application state shares its one change signal, so reading one
    // re-asks after any change.
    readonly property bool _canBack: (AppState.page, AppState.canBack())
    visible: _canBack
    width: visible ? implicitWidth : 0
    height: visible ? implicitHeight : 0
    iconName: "arrow_left"
    haloRadius: 28
    onClicked: {
        MainLayout.logView("getAppBar back")
        AppState.back()
    }
}
