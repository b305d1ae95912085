import QtQuick
import Corvane
import "../equalizer"

// The equalizer panel floating above the wide bar's button, over a transparent barrier that a tap
// closes. The host placed it inside the window.
Item {
    id: menu
    objectName: "equalizerMenu"
    anchors.fill: parent
    property int routeId: 0
    property real panelX: 0
    property real panelY: 0
    property real panelWidth: 400
    property real panelHeight: 400

    property var _disabledBindings: []
    Component.onCompleted: _disabledBindings = Dialogs.disableBindings()
    Component.onDestruction: Dialogs.enableBindings(_disabledBindings)

    // A soft shadow around the panel.
    Repeater {
        model: 4
        Rectangle {
            required property int index
            x: panel.x - (index + 1) * 3
            y: panel.y - (index + 1) * 3
            width: panel.width + 2 * (index + 1) * 3
            height: panel.height + 2 * (index + 1) * 3
            radius: 5 + (index + 1) * 3
            color: Qt.rgba(0, 0, 0, 0.03)
        }
    }

    Rectangle {
        id: panel
        objectName: "equalizerPanel"
        x: menu.panelX
        y: menu.panelY
        width: menu.panelWidth
        height: menu.panelHeight
        radius: 5
        color: Theme.menuColor
        border.width: 1
        border.color: AppearanceState.tint07

        // A tap on the panel is no tap outside.
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

        EqualizerWidget {
            y: 14
            width: parent.width
            height: parent.height - 28
            maxWidth: width
            maxHeight: height
        }
    }
}
