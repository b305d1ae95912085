import QtQuick
import Corvane

// What the three answers to a playlist conflict do.
ModesInfo {
    objectName: "modesPlaylistInfoDialog"
    entries: [
        {title: Theme.lang.Mine, description: Theme.lang.phrase__mine, gifPath: "assets/images/animations/mine.gif"},
        {title: Theme.lang.Partners, description: Theme.lang.phrase__partner, gifPath: "assets/images/animations/partner.gif"},
        {title: Theme.lang.Leave_as_is, description: Theme.lang.phrase__as_is, gifPath: "assets/images/animations/as_is.gif"}
    ]
}
