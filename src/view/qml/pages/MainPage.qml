import QtQuick
import Corvane
import "../components"
import "../controls"

// The narrow layout: the app bar, the page body and the collapsed player bar.
Rectangle {
    id: page
    objectName: "mainPage"
    color: AppearanceState.bgColorOrTransparent

    Rectangle {
        id: appBar
        objectName: "appBar"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 54
        color: AppearanceState.bgColor

        Text {
            objectName: "headline"
            anchors { left: parent.left; leftMargin: 16; right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
            // The application state does not notify a language change: the text table does.
            text: Theme.lang.code, AppState.headlineTitle
            textFormat: Text.PlainText
            color: AppearanceState.primaryColor
            font.family: Theme.font.family
            font.pixelSize: 20
            elide: Text.ElideRight
        }
    }

    Item {
        id: body
        objectName: "pageBody"
        anchors { left: parent.left; right: parent.right; top: appBar.bottom; bottom: playerBar.top }
    }

    Rectangle {
        id: playerBar
        objectName: "playerBar"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 69
        color: AppearanceState.queueBtnColor

        Rectangle {
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: 1
            color: AppearanceState.separatorColor
        }
    }

    Loader { anchors.fill: parent; active: !PlaybackState.isIdle; sourceComponent: Component { BottomControls {} } }
}
