import QtQuick
import Corvane

// What the three sync modes do.
ModesInfo {
    objectName: "modesInfoDialog"
    entries: [
        {title: Theme.lang.Synchronize, description: Theme.lang.File_sharing_with_a_partner, gifPath: "assets/images/animations/1.gif"},
        {title: Theme.lang.Download, description: Theme.lang.Downloading_file_from_partner, gifPath: "assets/images/animations/2.gif"},
        {title: Theme.lang.Clean, description: Theme.lang.Removing_extra_files_that_the_partner_does_not_have, gifPath: "assets/images/animations/3.gif"}
    ]
}
