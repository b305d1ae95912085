import QtQuick
import QtQuick.Controls.Basic
import Corvane

// One choice among [value, label] pairs: a tap reports the value (again for the chosen one),
// then shows it chosen. `initial` is read once, when the group is built.
Column {
    id: root
    objectName: "radioGroupInput"
    property var elements: []
    property string initial: ""
    property string groupValue: ""
    signal changed(string value)
    Component.onCompleted: groupValue = initial

    function choose(value) {
        root.changed(value)
        groupValue = value
    }

    Repeater {
        model: root.elements
        delegate: Row {
            id: row
            required property var modelData
            objectName: "radioRow"
            spacing: 8
            Item {
                width: 24
                height: 24
                RadioButton {
                    objectName: "radio"
                    anchors.centerIn: parent
                    focusPolicy: Qt.NoFocus
                    checked: root.groupValue === row.modelData[0]
                    onToggled: root.choose(row.modelData[0])
                }
            }
            Text {
                font.family: Theme.font.family
                anchors.verticalCenter: parent.verticalCenter
                text: row.modelData[1]
                textFormat: Text.PlainText
                color: AppearanceState.textColor
                font.pixelSize: 14
            }
            TapHandler { onTapped: root.choose(row.modelData[0]) }
        }
    }
}
