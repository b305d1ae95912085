import QtQuick
import Corvane

// The search field over the current source; nothing while the source offers no search.
Item {
    id: box
    objectName: "searchBox"
    property bool isWide: false
    visible: AppState.sourceShowsSearch
}
