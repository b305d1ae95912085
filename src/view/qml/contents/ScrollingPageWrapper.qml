import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"

// A padded vertical scroll of parts, one below the other. The controls of a plugin page come
// from their renderer through `parts`.
Flickable {
    id: root
    objectName: "scrollingPageWrapper"
    default property alias parts: column.data
    contentWidth: width
    contentHeight: column.implicitHeight + 30
    clip: true
    ScrollBar.vertical: ThemedScrollBar {}
    Component.onCompleted: ContentsState.logBuild("ScrollingPageWrapper")

    Column {
        id: column
        x: 12
        y: 15
        width: root.width - 24
    }
}
