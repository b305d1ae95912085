import QtQuick
import QtQuick.Layouts
import Corvane

// One row of a settings card: the label at the start, its control at the end.
RowLayout {
    id: row
    property string label: ""
    property int maxLines: 1
    default property alias control: end.data
    width: parent ? parent.width : 0
    spacing: 16

    Text {
        objectName: "settingLabel"
        Layout.fillWidth: true
        text: row.label
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: row.maxLines
        elide: Text.ElideRight
        color: AppearanceState.textColor
        font.family: Theme.font.family
        font.pixelSize: 15
    }
    Item {
        id: end
        Layout.alignment: Qt.AlignVCenter
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }
}
