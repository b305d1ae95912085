import QtQuick
import Corvane

// An outlined pill with an optional icon before its text; with no text and an icon, a 32 x 32
// square icon button.
ButtonBase {
    id: control
    objectName: "outlinedStandardButton"
    property int iconCodePoint: -1
    property int iconWeight: Icons.Regular
    property color textColor: AppearanceState.primaryColor
    property color borderColor: AppearanceState.primaryColor
    property real borderWidth: 1
    property real fontSize: 14
    readonly property bool isIconForm: text === "" && iconCodePoint >= 0

    padding: isIconForm ? 0 : 8
    leftPadding: isIconForm ? 0 : 14
    rightPadding: isIconForm ? 0 : 14
    implicitWidth: isIconForm ? 32 : implicitContentWidth + leftPadding + rightPadding
    implicitHeight: isIconForm ? 32 : implicitContentHeight + topPadding + bottomPadding
    font.pixelSize: fontSize

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: control.isIconForm ? 0 : 6
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.iconCodePoint >= 0
                codePoint: control.iconCodePoint
                weight: control.iconWeight
                size: control.isIconForm ? 22 : control.fontSize + 4
                color: control.textColor
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: !control.isIconForm
                text: control.text
                textFormat: Text.PlainText
                font: control.font
                color: control.textColor
            }
        }
    }

    background: Rectangle {
        radius: control.isIconForm ? 4 : 18
        color: "transparent"
        border.width: control.borderWidth
        border.color: control.borderColor
        HoverOverlay { radius: parent.radius; visible: control.hovered }
    }
}
