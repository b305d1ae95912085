/*
 * Moves through the page stacks of the two tabs, whose bottom page is never popped, so reading the
 * top page of a stack always finds one.
 */
#include "states/PluginsPages.h"

#include "states/AppState.h"

bool PluginsPages::back() {
    if (!canBack()) return true;
    if (stack().constLast() == settingsPage)
        _appState.startSourceEvent(selectedPluginId, SourceEvent::PluginSettingsClose, {});
    _stacks[_currTab].removeLast();
    return false;
}

void PluginsPages::openSettings(const QString& pluginId) {
    // The id changes even if the settings page is already open; that one page then stands for the
    // new plugin.
    selectedPluginId = pluginId;
    if (!isSettingsOpen()) _stacks[0].append(settingsPage);
}

void PluginsPages::closeSettings() {
    if (isSettingsOpen()) _stacks[0].removeLast();
}
