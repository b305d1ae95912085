import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../components"
import "../plugins/controls"

// The body of the source page: the first guard that holds (permission, music folder, loading,
// error), else the renderer of the current page's kind.
Item {
    id: root
    objectName: "sourceContents"

    readonly property int guard: ContentsState.guard

    Column {
        objectName: "grantGuard"
        visible: root.guard === ContentsState.NoPermission
        anchors.centerIn: parent
        spacing: 10
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: Theme.lang.Grant_audio_permission
            textFormat: Text.PlainText
            color: AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 16
        }
        StandardButton {
            objectName: "grantButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: Theme.lang.Grant
            onClicked: ContentsState.grant()
        }
    }

    SelectSourceDir {
        visible: root.guard === ContentsState.ChooseMusicDir
        anchors.centerIn: parent
    }

    Spinner {
        objectName: "loadingGuard"
        visible: root.guard === ContentsState.Loading
        anchors.centerIn: parent
    }

    Column {
        objectName: "errorGuard"
        visible: root.guard === ContentsState.Error
        anchors { verticalCenter: parent.verticalCenter; left: parent.left; right: parent.right; margins: 16 }
        spacing: 14
        Text {
            objectName: "errorText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: ContentsState.errorText
            textFormat: Text.PlainText
            color: AppearanceState.textColor
            font.family: Theme.font.family
            font.pixelSize: 16
        }
        StandardButton {
            objectName: "reloadButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: Theme.lang.Reload
            onClicked: ContentsState.reload()
        }
    }

    // A new page object or version gives a fresh view (and scroll position from the page).
    Loader {
        id: body
        objectName: "pageLoader"
        anchors.fill: parent
        active: root.guard === ContentsState.Body
        sourceComponent: ContentsState.pageKind === ContentsState.MusicPage ? musicPage
                       : ContentsState.pageKind === ContentsState.ControlsPage ? controlsPage
                       : ContentsState.pageKind === ContentsState.WebViewPage ? webViewPage : null
        property int pageKey: ContentsState.pageKey
        onPageKeyChanged: if (active && sourceComponent === musicPage) { active = false; active = Qt.binding(() => root.guard === ContentsState.Body) }
    }

    Component {
        id: musicPage
        MusicSourceContents {}
    }

    Component {
        id: controlsPage
        ScrollingPageWrapper {
            PluginControlsBody { page: PluginControls.sourcePage }
        }
    }

    Component {
        id: webViewPage
        Item {
            Text {
                anchors.centerIn: parent
                width: Math.min(parent.width - 32, 400)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Web pages cannot be shown here"
                textFormat: Text.PlainText
                color: AppearanceState.subtitleColor
                font.family: Theme.font.family
                font.pixelSize: 16
            }
        }
    }
}
