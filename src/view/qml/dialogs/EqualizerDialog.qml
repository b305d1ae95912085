import QtQuick
import QtQuick.Layouts
import Corvane
import "../equalizer"

// The equalizer panel as a dialog (from the now-playing page); a tap outside or back closes it.
AlertDialog {
    id: dialog
    objectName: "equalizerDialog"
    contentPadding: 14
    contentWidth: Math.min(width - 40, EqualizerModel.size.width + 2 * contentPadding)

    EqualizerWidget {
        Layout.fillWidth: true
        Layout.preferredHeight: implicitHeight
        maxWidth: dialog.contentWidth - 2 * dialog.contentPadding
        maxHeight: dialog.maxPanelHeight - 2 * dialog.contentPadding
    }
}
