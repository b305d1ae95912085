import QtQuick
import Corvane
import "../components"

// Placeholder of the shared list row until the tiles land: picture, two lines of text, the
// trailing view or the selection checkbox.
Item {
    id: tile

    property string title: ""
    property string subtitle: ""
    property bool isLoading: false
    property bool isFocused: false
    property bool isSelected: false
    property bool isCurrent: false
    property bool hasCheckbox: false
    property Component trailing: null

    signal tapped()
    signal secondaryTapped(point windowPos)
    signal selectToggled()

    height: 68

    Rectangle {
        anchors.fill: parent
        color: tile.isFocused ? AppearanceState.focusColor
             : tile.isCurrent ? AppearanceState.lerpBgColor(0.04) : "transparent"
    }

    Rectangle {
        id: picture
        anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
        width: 50
        height: 50
        radius: AppearanceState.thumbnailRadius
        color: AppearanceState.lerpBgColor(0.1)
        Icon { anchors.centerIn: parent; codePoint: Icons.codePoint("music_note"); size: 24 }
    }

    Column {
        anchors { left: picture.right; leftMargin: 15; right: end.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
        spacing: 2
        Text {
            width: parent.width
            text: tile.title === "__favourites__" ? Theme.lang.Favourites : tile.title
            textFormat: Text.PlainText
            color: tile.isCurrent ? AppearanceState.primaryColor : AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 15
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            lineHeight: 1.2
        }
        Text {
            width: parent.width
            visible: text !== ""
            text: tile.subtitle.replace(/\r\n/g, " ")
            textFormat: Text.PlainText
            color: AppearanceState.subtitleColor
            font.family: Theme.font.family
            font.pixelSize: 13
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    Item {
        id: end
        anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
        width: 32
        height: 32
        ThemedCheckBox {
            anchors.centerIn: parent
            visible: tile.hasCheckbox
            checked: tile.isSelected
            onToggled: { checked = Qt.binding(() => tile.isSelected); tile.selectToggled() }
        }
        Loader {
            anchors.centerIn: parent
            active: !tile.hasCheckbox && tile.trailing !== null
            sourceComponent: tile.trailing
        }
    }

    TapHandler {
        onTapped: tile.tapped()
        onLongPressed: tile.selectToggled()
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: tile.secondaryTapped(tile.mapToItem(null, point.position))
    }
}
