import QtQuick
import QtQuick.Dialogs
import Corvane

// Qt's picker of one file, drawn inside the window: while it is open the keys go to it alone.
FileDialog {
    id: picker
    fileMode: FileDialog.OpenFile
    onVisibleChanged: Dialogs.pickerShown(picker, visible)
}
