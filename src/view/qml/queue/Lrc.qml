import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"

// Lyrics: synced ones as timed lines, the current one third from the top and lit; a tap on a line
// plays from there. After the user scrolls, following waits 3 s. Plain ones as one text.
Item {
    id: lrc
    objectName: "lrc"

    readonly property color secondaryColor: "#9e9e9e"
    property bool isAutoScroll: true

    property real _offsetBeforeParse: 0

    // An offset of the synced list within its extent.
    function _clamped(y) {
        return Math.max(synced.originY, Math.min(y, synced.originY + synced.contentHeight - synced.height))
    }
    function _follow() {
        const c = lines.currLineIdx
        if (!isAutoScroll || c < 0 || c >= lines.count || !synced.visible) return
        const target = _clamped(lines.scrollTargetOf(c))
        if (Math.abs(target - synced.contentY) < 0.5) return
        toLine.to = target
        toLine.restart()
    }

    LrcLines {
        id: lines
        loader: Lyrics
        width: lrc.width
        fontFamily: AppearanceState.fontFamily
        onCurrLineIdxChanged: lrc._follow()
        // A parse resets the rows, which puts the list back at its start: it keeps its place,
        // and other lyrics then go to the start in 400 ms.
        onModelAboutToBeReset: lrc._offsetBeforeParse = synced.contentY - synced.originY
        onLinesChanged: {
            toLine.stop()
            synced.contentY = lrc._clamped(synced.originY + lrc._offsetBeforeParse)
        }
        onLyricsReplaced: {
            ViewLog.view("lyrics to zero")
            toLine.to = synced.originY
            toLine.restart()
        }
    }
    Component.onCompleted: ViewLog.blue("initState Lyrics")

    Timer {
        id: hold
        objectName: "lrcHold"
        interval: 3000
        onTriggered: lrc.isAutoScroll = true
    }

    ListView {
        id: synced
        objectName: "lrcLines"
        anchors { fill: parent; leftMargin: 18; rightMargin: 18 }
        visible: Lyrics.isSynced
        clip: true
        model: lines
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ThemedScrollBar {}
        onMovementStarted: { lrc.isAutoScroll = false; toLine.stop(); hold.restart() }
        onMovementEnded: hold.restart()
        TouchpadScroll {
            flickable: synced
            onScrollStarted: { lrc.isAutoScroll = false; toLine.stop(); hold.restart() }
            onScrollEnded: hold.restart()
        }

        header: Item { width: synced.width; height: 12 }
        delegate: Item {
            id: line
            objectName: "lrcLine"
            required property int index
            required property string text
            required property real lineHeight
            required property bool isCurrent
            width: synced.width
            height: lineHeight

            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: line.text === ""
                codePoint: Icons.codePoint("music_note")
                size: 20
                color: line.isCurrent ? AppearanceState.textColor : lrc.secondaryColor
            }
            Text {
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
                visible: line.text !== ""
                text: line.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: line.isCurrent ? AppearanceState.textColor : lrc.secondaryColor
                font.family: AppearanceState.fontFamily
                font.pixelSize: 20
                font.weight: Font.Normal
                font.letterSpacing: 0.5
                lineHeight: 1.5
            }
            TapHandler {
                onTapped: { lrc.isAutoScroll = true; lines.tapLine(line.index) }
            }
        }
        footer: Column {
            width: synced.width
            Item { width: 1; height: Lyrics.hasDescr ? 16 : 0 }
            Text {
                width: parent.width
                visible: Lyrics.hasDescr
                text: Lyrics.descr
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: lrc.secondaryColor
                font.family: AppearanceState.fontFamily
                font.pixelSize: 18
                font.letterSpacing: 0.5
                lineHeight: 1.5
            }
            Item { width: 1; height: 12 }
        }

        NumberAnimation on contentY {
            id: toLine
            objectName: "lrcToLine"
            running: false
            duration: 400
            easing.type: Easing.OutCubic
        }
    }

    Flickable {
        id: plain
        objectName: "lrcPlain"
        anchors { fill: parent; leftMargin: 18; rightMargin: 18 }
        visible: !Lyrics.isSynced
        clip: true
        contentHeight: plainColumn.height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ThemedScrollBar {}
        Column {
            id: plainColumn
            width: plain.width
            Item { width: 1; height: 12 }
            Text {
                objectName: "lrcPlainText"
                width: parent.width
                text: Lyrics.isSynced ? "" : Lyrics.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: lrc.secondaryColor
                font.family: AppearanceState.fontFamily
                font.pixelSize: 20
                font.letterSpacing: 0.5
                lineHeight: 1.5
            }
            Item { width: 1; height: Lyrics.hasDescr ? 16 : 0 }
            Text {
                width: parent.width
                visible: Lyrics.hasDescr
                text: Lyrics.descr
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: lrc.secondaryColor
                font.family: AppearanceState.fontFamily
                font.pixelSize: 18
                lineHeight: 1.5
            }
            Item { width: 1; height: 12 }
        }
    }
}
