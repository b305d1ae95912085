import QtQuick
import Corvane
import "../inputs"

// The switch, the preset chooser (for 5 and 10 bands) and the bands.
Item {
    id: controls
    objectName: "eqControls"

    Item {
        id: titleRow
        width: parent.width
        height: Math.max(title.implicitHeight, toggle.implicitHeight)
        Text {
            id: title
            anchors { left: parent.left; verticalCenter: parent.verticalCenter }
            text: Theme.lang.Equalizer
            textFormat: Text.PlainText
            color: AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 22
        }
        CheckboxInput {
            id: toggle
            objectName: "eqSwitch"
            anchors { right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter }
            isSwitch: true
            switchHeight: 26
            initial: EqualizerModel.isEnabled
            acceptChange: function (value) {
                EqualizerModel.setEnabled(value)
                return true
            }
        }
    }

    SelectInput {
        id: presets
        objectName: "eqPresetSelect"
        visible: EqualizerModel.hasPresets
        anchors { top: titleRow.bottom; topMargin: 6 }
        width: parent.width
        isSmall: true
        elements: EqualizerModel.presetChoices
        initial: EqualizerModel.preset
        onSelected: (value) => EqualizerModel.applyPreset(value)
    }

    EqBands {
        anchors {
            top: presets.visible ? presets.bottom : titleRow.bottom
            topMargin: presets.visible ? 12 : 6
            left: parent.left; right: parent.right; bottom: parent.bottom
        }
    }
}
