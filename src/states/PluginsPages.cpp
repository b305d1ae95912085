#include "states/PluginsPages.h"

#include "states/AppState.h"

bool PluginsPages::back() {
    if (!canBack()) return true;
    if (stack().constLast() == settingsPage)
        _appState.startSourceEvent(selectedPluginId, SourceEvent::PluginSettingsClose, {});
    _stacks[_currTab].removeLast();
    return false;
}
