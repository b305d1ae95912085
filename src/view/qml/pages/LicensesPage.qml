import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"

// The licences of the player and of everything it ships: the application's name and logo, then
// every registered text under the packages it covers. Back, Escape or the close button end it.
Rectangle {
    id: page
    objectName: "licensesPage"
    property int routeId: 0
    anchors.fill: parent
    color: AppearanceState.bgColor

    readonly property var entries: SettingsPage.licenses()

    // The mouse's back button is the desktop's back action; Escape closes every route already.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.BackButton
        onClicked: WindowHost.dismissRoute(page.routeId)
    }

    Row {
        id: header
        x: 16
        y: 12
        height: 56
        spacing: 14
        ButtonBase {
            id: close
            objectName: "licensesClose"
            width: 40
            height: 40
            anchors.verticalCenter: parent.verticalCenter
            onClicked: WindowHost.dismissRoute(page.routeId)
            contentItem: Item {
                Icon {
                    anchors.centerIn: parent
                    codePoint: Icons.glyphs.close
                    weight: Icons.Regular
                    size: 22
                    color: AppearanceState.textColor
                }
            }
            background: Rectangle {
                radius: 20
                color: "transparent"
                HoverOverlay { radius: parent.radius; visible: close.hovered }
            }
        }
        Image {
            objectName: "licensesLogo"
            anchors.verticalCenter: parent.verticalCenter
            width: 50
            height: 50
            sourceSize: Qt.size(100, 100)
            source: "qrc:/assets/icons/corvane.svg"
            fillMode: Image.PreserveAspectFit
        }
        Text {
            objectName: "licensesTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: "Corvane"
            textFormat: Text.PlainText
            color: AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 24
        }
    }

    ListView {
        id: list
        objectName: "licensesList"
        anchors { top: header.bottom; topMargin: 12; left: parent.left; right: parent.right; bottom: parent.bottom }
        leftMargin: 24
        rightMargin: 24
        bottomMargin: 24
        clip: true
        spacing: 28
        model: page.entries
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ThemedScrollBar {}
        delegate: Column {
            required property var modelData
            width: ListView.view.width - 48
            spacing: 8
            Text {
                objectName: "licensePackages"
                width: parent.width
                text: modelData.packages
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: AppearanceState.primaryColor
                font.family: Theme.font.family
                font.pixelSize: 17
                font.weight: Font.Medium
            }
            Text {
                objectName: "licenseText"
                width: parent.width
                text: modelData.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: AppearanceState.subtitleColor
                font.family: Theme.font.family
                font.pixelSize: 13
            }
        }
    }
}
