import QtQuick
import Corvane
import "../settings"
import "../appearance"
import "../sync"
import "../plugins"

// The body of the four management pages, by the current page.
Loader {
    objectName: "managementBody"
    sourceComponent: AppState.page === 0 ? settingsBody
                   : AppState.page === 1 ? appearanceBody
                   : AppState.page === 2 ? syncBody
                   : AppState.page === 3 ? pluginsBody : null

    Component { id: settingsBody; SettingsBody {} }
    Component { id: appearanceBody; AppearanceBody {} }
    Component { id: syncBody; SyncBody {} }
    Component { id: pluginsBody; PluginsBody {} }
}
