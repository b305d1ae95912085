import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"

// The bands side by side; they scroll when the panel is narrower than they are.
ListView {
    id: bands
    objectName: "eqBands"
    orientation: ListView.Horizontal
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    model: EqualizerModel
    ScrollBar.horizontal: ThemedScrollBar {}
    Component.onCompleted: EqualizerModel.logBuild("_EqBands")

    delegate: Item {
        id: band
        required property int index
        required property real gain
        required property string label
        width: 52
        height: bands.height - 10

        // Limits without exactly two gains leave the band empty.
        EqSlider {
            visible: EqualizerModel.hasLimits
            height: parent.height
            gain: band.gain
            label: band.label
            min: EqualizerModel.minGain
            max: EqualizerModel.maxGain
            onGainReleased: (value) => EqualizerModel.setBandGain(band.index, value)
        }
    }
}
