import QtQuick
import Corvane

// The left drawer: a bar with a close button over the sidebar.
Rectangle {
    objectName: "slidingSidebar"
    color: AppearanceState.bgColor

    SimpleAppBar {
        id: bar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        onCloseClicked: MainLayout.closeDrawer()
    }

    Sidebar {
        anchors { left: parent.left; right: parent.right; top: bar.bottom; bottom: parent.bottom }
    }
}
