import QtQuick
import Corvane
import "../main"
import "../contents"
import "installed"

// The Plugins page: the installed plugins and the catalogue under a tab bar, with the notice over
// them until the user has accepted it.
Item {
    id: body
    objectName: "pluginsBody"
    Component.onCompleted: ContentsState.logBuild("build() PluginsBody")

    ScrollingPageWrapper {
        id: wrapper
        anchors.fill: parent
        interactive: AppState.isPluginsDisclaimerRead

        TopTabs {
            objectName: "pluginsTabs"
            width: parent.width
            labels: PluginsCatalogue.tabLabels
            currentIndex: PluginsCatalogue.tabIdx
            alignStart: AppState.isWide
            tapCallback: function (index) {
                PluginsCatalogue.setTab(index)
                return false
            }
        }
        Item { width: 1; height: 15 }
        Loader {
            objectName: "pluginsTabContent"
            width: parent.width
            sourceComponent: PluginsCatalogue.tabIdx === 0 ? myPlugins : browsePlugins
        }
    }

    Component { id: myPlugins; MyPlugins {} }
    Component { id: browsePlugins; BrowsePlugins {} }

    Loader {
        anchors.fill: parent
        active: !AppState.isPluginsDisclaimerRead
        sourceComponent: PluginsNotice {}
    }
}
