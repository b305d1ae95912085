import QtQuick
import Corvane

// The faint overlay of a control under the pointer.
Rectangle {
    anchors.fill: parent
    color: AppearanceState.hoverColor
}
