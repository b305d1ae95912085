import QtQuick
import Corvane

// A music page: its sections, or the playlist editor for a playlist opened for editing.
Loader {
    objectName: "musicSourceContents"
    sourceComponent: ContentsState.isModifyPlaylist ? modifyPlaylist : sections

    Component {
        id: sections
        SectionsWrapper {}
    }

    Component {
        id: modifyPlaylist
        ModifyPlaylist {}
    }
}
