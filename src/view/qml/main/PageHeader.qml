import QtQuick
import Corvane
import "../components"

// The header above a music page: picture, title, subtitle and an optional outlined action.
// Its height is fixed by what it shows: 150 with a picture, else 72 (99 with a subtitle), plus 40
// with an action, plus 8.
Item {
    id: header
    objectName: "pageHeader"
    property string title: ""
    property string subtitle: ""
    property bool hasPicture: false
    // A URL that Pictures named; empty shows the logo.
    property string picture: ""
    property string actionText: ""
    property string actionIcon: ""
    readonly property bool hasAction: actionText !== "" || actionIcon !== ""
    signal actionClicked()

    readonly property real contentHeight: hasPicture ? 150 : (subtitle !== "" ? 99 : 72) + (hasAction ? 40 : 0) + 8
    readonly property real _side: AppearanceState.contentPaddingBaseHor + 12

    implicitHeight: 22 + contentHeight + (hasPicture ? 18 : 0)

    Row {
        anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: header._side; rightMargin: header._side; topMargin: 22 }
        spacing: 15

        Thumbnail {
            objectName: "pageHeaderPicture"
            visible: header.hasPicture
            size: header.contentHeight
            picture: header.picture
        }

        Item {
            width: parent.width - (header.hasPicture ? header.contentHeight + 15 : 0)
            height: header.contentHeight

            Column {
                anchors { left: parent.left; right: parent.right; top: parent.top }
                spacing: 4
                Text {
                    objectName: "pageHeaderTitle"
                    width: parent.width
                    // Theme.lang is read for a language change.
                    text: header.title === "__favourites__" ? Theme.lang.Favourites : header.title
                    textFormat: Text.PlainText
                    color: AppearanceState.textColor
                    font.family: Theme.font.family
                    font.pixelSize: 25
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "pageHeaderSubtitle"
                    visible: header.subtitle !== ""
                    width: parent.width
                    text: header.subtitle
                    textFormat: Text.PlainText
                    color: AppearanceState.subtitleColor
                    font.family: Theme.font.family
                    font.pixelSize: 16
                    elide: Text.ElideRight
                }
            }

            OutlinedStandardButton {
                objectName: "pageHeaderAction"
                visible: header.hasAction
                anchors { left: parent.left; leftMargin: 4; bottom: parent.bottom; bottomMargin: 8 }
                text: header.actionText
                iconCodePoint: header.actionIcon !== "" ? Icons.codePoint(header.actionIcon) : -1
                textColor: AppearanceState.textColor
                borderColor: AppearanceState.tint07
                fontSize: 14
                leftPadding: 14
                rightPadding: 14
                topPadding: 15
                bottomPadding: 15
                onClicked: header.actionClicked()
            }
        }
    }
}
