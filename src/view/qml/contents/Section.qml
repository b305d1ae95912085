import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"
import "../tiles"

// One grid section: its title row with the arrows, then the horizontal grid of its items.
Item {
    id: section
    objectName: "section"
    property var descr: null
    property real topPad: 6
    property real bottomPad: 18
    property bool contentWide: false

    readonly property int itemCount: descr ? descr.count : 0
    readonly property int rows: descr ? descr.rowsCount : 1
    readonly property bool isBig: descr ? descr.isBigTile : false
    readonly property int columns: Math.ceil(itemCount / rows)
    readonly property real bodyWidth: Math.max(1, width)
    readonly property real columnWidth: columns === 1 && !isBig ? bodyWidth : Math.min(bodyWidth, 480)
    // Tile columns of the grid.
    readonly property real cellWidth: isBig ? columnWidth * 0.9 / 2 : columns === 1 ? columnWidth : columnWidth * 0.9
    readonly property real cellHeight: isBig ? cellWidth + 78 : 68
    // A whole number of tile columns that fits the visible width less 18 px; at least one.
    readonly property real arrowStep: {
        const c = isBig ? columnWidth * 0.9 / 2 : columnWidth * 0.9
        return c * Math.max(1, Math.floor((bodyWidth - 18) / c))
    }

    height: topPad + header.height + 4 + grid.height + bottomPad

    function scrollBy(delta) {
        const maxX = grid.originX + Math.max(0, grid.contentWidth - grid.width)
        scrollAnim.to = Math.max(grid.originX, Math.min(maxX, grid.contentX + delta))
        scrollAnim.restart()
    }

    NumberAnimation {
        id: scrollAnim
        target: grid
        property: "contentX"
        duration: 500
        easing.type: Easing.OutCubic
    }

    Item {
        id: header
        objectName: "sectionHeader"
        y: section.topPad
        width: parent.width
        height: Math.max(titles.implicitHeight, buttons.implicitHeight)
        readonly property bool overflows: grid.contentWidth > grid.width + 0.5

        Column {
            id: titles
            anchors { left: parent.left; leftMargin: 12; right: buttons.left; rightMargin: 12 }
            spacing: 4
            Text {
                objectName: "sectionTitle"
                width: parent.width
                visible: text !== ""
                text: section.descr ? section.descr.title : ""
                textFormat: Text.PlainText
                color: AppearanceState.textColor
                font.family: Theme.font.family
                font.pixelSize: AppState.isWide ? 28 : 20
                font.weight: Font.Medium
                lineHeight: 1.0
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
            }
            Text {
                width: parent.width
                visible: text !== ""
                text: section.descr ? section.descr.subtitle : ""
                textFormat: Text.PlainText
                color: AppearanceState.subtitleColor
                font.family: Theme.font.family
                font.pixelSize: 15
                elide: Text.ElideRight
            }
        }

        Row {
            id: buttons
            anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
            spacing: 0
            OutlinedStandardButton {
                visible: section.descr ? section.descr.hasAction : false
                text: section.descr ? section.descr.actionText : ""
                textColor: AppearanceState.textColor
                borderColor: AppearanceState.textColor
                borderWidth: 0.5
                fontSize: 12
                onClicked: section.descr.runAction()
            }
            Item { width: 28; height: 1; visible: header.overflows }
            ScrollButton {
                objectName: "arrowLeft"
                visible: header.overflows
                enabled: !grid.atXBeginning
                iconCodePoint: 57656
                onClicked: section.scrollBy(-section.arrowStep)
            }
            Item { width: 14; height: 1; visible: header.overflows }
            ScrollButton {
                objectName: "arrowRight"
                visible: header.overflows
                enabled: !grid.atXEnd
                iconCodePoint: 57658
                onClicked: section.scrollBy(section.arrowStep)
            }
        }
    }

    GridView {
        id: grid
        objectName: "horizontalGrid"
        y: header.y + header.height + 4
        width: parent.width
        height: section.rows * section.cellHeight
        flow: GridView.FlowTopToBottom
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        reuseItems: true
        cacheBuffer: 2720
        cellWidth: section.cellWidth
        cellHeight: section.cellHeight
        model: section.descr
        ScrollBar.horizontal: ThemedScrollBar {}
        Component.onCompleted: ContentsState.logBuild("HorizontalGridList created")
        Component.onDestruction: ContentsState.logBuild("HorizontalGridList removed")
        delegate: ItemTile {
            width: grid.cellWidth
            height: grid.cellHeight
            itemsModel: section.descr
            kind: section.isBig ? 2 : section.columns === 1 && section.contentWide && isTrack ? 1 : 0
            bigWidth: grid.cellWidth
        }
    }
}
