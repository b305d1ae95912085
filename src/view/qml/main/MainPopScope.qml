import QtQuick
import Corvane

// Turns the platform's back action (the Back key, the mouse back button) into one back step of
// the application state; with nothing to go back to it is left alone.
Item {
    id: scope
    objectName: "mainPopScope"
    default property alias child: holder.data

    function _onBack() {
        const canBack = AppState.canBack()
        MainLayout.logView("MainPopScope: didPop=" + !canBack)
        if (canBack) AppState.back()
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    Shortcut {
        sequence: "Back"
        context: Qt.WindowShortcut
        onActivated: scope._onBack()
    }

    TapHandler {
        acceptedButtons: Qt.BackButton
        onTapped: scope._onBack()
    }
}
