#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class AppState;

// Where the Plugins page stands: two tabs ("my plugins", "browse") each with its own stack of page
// ids, and the plugin whose pages are open. Kept across visits.
class PluginsPages {
public:
    static inline const QString myPluginsPage = QStringLiteral("myPlugins");
    static inline const QString browsePluginsPage = QStringLiteral("browsePlugins");
    static inline const QString settingsPage = QStringLiteral("settings");

    explicit PluginsPages(AppState& appState) : _appState(appState) {}

    int currTab() const { return _currTab; }
    void setCurrTab(int tab) { _currTab = tab; }
    const QStringList& stack() const { return _stacks[_currTab]; }
    void push(const QString& pageId) { _stacks[_currTab].append(pageId); }
    QString selectedPluginId;

    bool canBack() const { return stack().size() > 1; }
    // The installed-plugins tab shows this plugin's settings page; asked again, it stays one page.
    void openSettings(const QString& pluginId);
    bool isSettingsOpen() const { return _stacks[0].constLast() == settingsPage; }
    // The settings page goes without a word to its source, which is gone.
    void closeSettings();
    // Pops the current tab's top page (leaving a plugin's settings tells its source): false when it
    // popped, true when there was nothing to pop.
    bool back();

private:
    AppState& _appState;
    QList<QStringList> _stacks{{myPluginsPage}, {browsePluginsPage}};
    int _currTab = 0;
};
