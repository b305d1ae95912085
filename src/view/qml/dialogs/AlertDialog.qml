import QtQuick
import QtQuick.Layouts
import Corvane
import "../components"

// The frame of the small modal dialogs: a panel centred over the route's barrier with an optional
// title row, the content and an optional row of actions. While it is open the key bindings are
// off, so keys meant for the dialog do not act behind it; they come back when it goes.
Item {
    id: dialog
    objectName: "alertDialog"
    anchors.fill: parent

    property int routeId: 0
    property string title: ""
    // Replaces the title text (a row with a help button).
    property Component titleItem: null
    default property alias contentData: contentColumn.data
    property alias actions: actionsRow.data
    property real contentWidth: Math.min(dialog.width - 40, 560)
    property real contentPadding: 24
    property color panelColor: AppearanceState.tint06
    property real maxPanelHeight: dialog.height - 48

    property var _disabledBindings: []
    Component.onCompleted: _disabledBindings = Dialogs.disableBindings()
    Component.onDestruction: Dialogs.enableBindings(_disabledBindings)

    function answer(value) { WindowHost.answerRoute(routeId, value) }

    Rectangle {
        id: panel
        objectName: "dialogPanel"
        anchors.centerIn: parent
        width: dialog.contentWidth
        height: Math.min(dialog.maxPanelHeight, layout.implicitHeight + 2 * dialog.contentPadding)
        radius: 20
        color: dialog.panelColor
        clip: true

        // A tap on the panel is no tap outside.
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

        ColumnLayout {
            id: layout
            x: dialog.contentPadding
            y: dialog.contentPadding
            width: parent.width - 2 * dialog.contentPadding
            spacing: 16

            Text {
                objectName: "dialogTitle"
                Layout.fillWidth: true
                visible: dialog.title !== "" && dialog.titleItem === null
                text: dialog.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: AppearanceState.textColor
                font.family: Theme.font.family
                font.pixelSize: 22
            }
            Loader {
                Layout.fillWidth: true
                active: dialog.titleItem !== null
                visible: active
                sourceComponent: dialog.titleItem
            }
            ColumnLayout {
                id: contentColumn
                Layout.fillWidth: true
                spacing: 0
            }
            Row {
                id: actionsRow
                Layout.alignment: Qt.AlignRight
                visible: children.length > 0
                spacing: 8
            }
        }
    }
}
