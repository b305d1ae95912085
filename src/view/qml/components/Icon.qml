import QtQuick
import Corvane

// One glyph of the icon font, by code point (or by icon name) and weight. No code point, or a name
// without an entry, shows nothing. Duotone draws the glyph at 20 % opacity under the next code point.
Item {
    id: icon

    property string name: ""
    property int codePoint: name !== "" ? Icons.codePoint(name) : -1
    property int weight: Icons.Regular
    property real size: 24
    property color color: AppearanceState.primaryColor
    readonly property bool hasGlyph: codePoint >= 0

    implicitWidth: size
    implicitHeight: size

    Text {
        anchors.centerIn: parent
        visible: icon.hasGlyph
        text: icon.hasGlyph ? String.fromCodePoint(icon.codePoint) : ""
        textFormat: Text.PlainText
        font.family: Icons.family(icon.weight)
        font.pixelSize: icon.size
        color: icon.color
        opacity: icon.weight === Icons.Duotone ? 0.2 : 1
    }

    Text {
        anchors.centerIn: parent
        visible: icon.hasGlyph && icon.weight === Icons.Duotone
        text: visible ? String.fromCodePoint(icon.codePoint + 1) : ""
        textFormat: Text.PlainText
        font.family: Icons.family(icon.weight)
        font.pixelSize: icon.size
        color: icon.color
    }
}
