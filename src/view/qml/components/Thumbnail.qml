import QtQuick
import Corvane

// A picture with the user's thumbnail corner radius; a change of that radius redraws it.
CustomPicture {
    objectName: "thumbnail"
    radius: AppearanceState.thumbnailRadius
}
