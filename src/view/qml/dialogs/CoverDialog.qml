import QtQuick
import Corvane
import "../components"

// The current track's cover, large: 500 px, or less when the window is smaller. It keeps the
// track it was opened for.
AlertDialog {
    id: dialog
    objectName: "coverDialog"
    readonly property string picture: Dialogs.currentTrackPicture()
    readonly property real pictureSize: Math.max(0, Math.min(500, width - 40, height - 48))
    contentPadding: 0
    contentWidth: pictureSize
    panelColor: "transparent"

    CustomPicture {
        objectName: "coverPicture"
        picture: dialog.picture
        size: dialog.pictureSize
        radius: AppearanceState.coverRadius
    }
}
