import QtQuick
import Corvane

// The child, or the loading spinner over its place while the source asks for one.
Item {
    id: root
    default property alias child: holder.data

    Item {
        id: holder
        anchors.fill: parent
        visible: !AppState.isShowPreloader
    }

    Spinner {
        objectName: "preloader"
        anchors.centerIn: parent
        visible: AppState.isShowPreloader
    }
}
