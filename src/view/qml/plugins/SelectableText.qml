import QtQuick
import Corvane

// Outside text that can be selected, never read as markup, and takes no keyboard focus.
TextEdit {
    readOnly: true
    selectByMouse: true
    activeFocusOnPress: false
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    color: AppearanceState.textColor
    selectionColor: AppearanceState.primaryColor
    selectedTextColor: AppearanceState.bgColor
    font.family: Theme.font.family
    font.pixelSize: 15
}
