#pragma once

#include "logic/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class AppState;

// One catalogue answer with the query that produced it; replaced whole, never changed in place.
struct PluginsObj {
    std::optional<Json> result;  // the answer's "data"; none after a failed query
    QString search;
    int page = -1;
    std::optional<QString> orderBy;
    std::optional<QString> orderDirection;
};
using PluginsObjPtr = std::shared_ptr<const PluginsObj>;

// Where the Plugins page stands: two tabs ("my plugins", "browse") each with its own stack of page
// ids, and the plugin whose pages are open. Kept across visits.
class PluginsPages {
public:
    static inline const QString myPluginsPage = QStringLiteral("myPlugins");
    static inline const QString browsePluginsPage = QStringLiteral("browsePlugins");
    static inline const QString settingsPage = QStringLiteral("settings");
    static inline const QString infoPage = QStringLiteral("info");
    static constexpr int myPluginsTab = 0;
    static constexpr int browsePluginsTab = 1;

    explicit PluginsPages(AppState& appState) : _appState(appState) {}

    int currTab() const { return _currTab; }
    // Tabs other than the two are ignored.
    void setCurrTab(int tab) {
        if (tab == myPluginsTab || tab == browsePluginsTab) _currTab = tab;
    }
    const QStringList& stack() const { return _stacks[_currTab]; }
    const QStringList& stackOf(int tab) const { return _stacks[tab == browsePluginsTab ? 1 : 0]; }
    // The top page id of the current tab.
    QString currPage() const { return stack().constLast(); }
    void push(const QString& pageId) { _stacks[_currTab].append(pageId); }
    void pushOn(int tab, const QString& pageId) { _stacks[tab == browsePluginsTab ? 1 : 0].append(pageId); }
    QString selectedPluginId;

    // The last catalogue answer and its query; no answer, search "" and page -1 at first.
    PluginsObjPtr pluginsObj = std::make_shared<const PluginsObj>();
    // The details of the catalogue entry whose info page is open.
    std::optional<Json> infoJson;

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
