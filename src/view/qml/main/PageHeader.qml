import QtQuick
import Corvane

// Placeholder until the page header lands: the title of the page.
Item {
    property string title: ""
    property string subtitle: ""
    property bool hasPicture: false
    property string actionText: ""
    property bool hasAction: false
    property real fixedHeight: 80
    height: fixedHeight + 22
    Text {
        anchors { left: parent.left; leftMargin: AppearanceState.contentPaddingBaseHor + 12; right: parent.right; top: parent.top; topMargin: 22 }
        text: parent.title
        textFormat: Text.PlainText
        color: AppearanceState.textColor
        font.family: Theme.font.family
        font.pixelSize: 25
        elide: Text.ElideRight
    }
}
