import QtQuick
import Corvane

// The equalizer panel's content: the controls in a box as wide as the bands need, narrower when
// there is less room (the bands then scroll).
Item {
    id: widget
    objectName: "equalizerWidget"
    // The room the panel may take.
    property real maxWidth: EqualizerModel.size.width
    property real maxHeight: EqualizerModel.size.height

    implicitWidth: Math.min(EqualizerModel.size.width, maxWidth)
    implicitHeight: EqualizerModel.errored ? errorText.implicitHeight : Math.min(EqualizerModel.size.height, maxHeight)

    Text {
        id: errorText
        objectName: "equalizerError"
        visible: EqualizerModel.errored
        text: "Equalizer widget errored"
        textFormat: Text.PlainText
        color: AppearanceState.textColor
        font.family: Theme.font.family
        font.pixelSize: 15
    }

    Loader {
        anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
        active: !EqualizerModel.errored
        sourceComponent: EqControls {}
    }
}
