import QtQuick
import QtQuick.Controls.Basic
import Corvane

// The theme's checkbox: a transparent box with a 1-wide border in the text colour and a primary
// check mark.
CheckBox {
    id: control
    objectName: "themedCheckBox"
    focusPolicy: Qt.NoFocus

    indicator: Rectangle {
        objectName: "box"
        implicitWidth: 18
        implicitHeight: 18
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: 2
        color: "transparent"
        border.width: 1
        border.color: AppearanceState.textColor

        Icon {
            anchors.centerIn: parent
            visible: control.checked
            codePoint: Icons.glyphs.check
            weight: Icons.Bold
            size: 14
            color: AppearanceState.primaryColor
        }
    }

    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: AppearanceState.textColor
        verticalAlignment: Text.AlignVCenter
    }
}
