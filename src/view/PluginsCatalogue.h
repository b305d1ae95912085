#pragma once

#include "logic/Debouncer.h"
#include "logic/Logger.h"
#include "states/PluginsPages.h"
#include "view/PluginsCatalogueData.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class App;
class AppState;
class Config;
class FocusManagerState;
class PluginsClient;

// The cards of the shown catalogue answer; a new answer makes new rows.
class PluginCardsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { NameRole = Qt::UserRole + 1, NameIsTextRole, ApprovedByRole, TitleRole, DescrRole, DownloadsRole,
                AuthorRole, HasAuthorRole };
    using QAbstractListModel::QAbstractListModel;

    void setCards(QList<catalogue::PluginCard> cards);
    const QList<catalogue::PluginCard>& cards() const { return _cards; }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(_cards.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<catalogue::PluginCard> _cards;
};

// The Plugins page as the window shows it (singleton "PluginsCatalogue"): the tabs and the notice,
// the plugin server list, the catalogue queries with their suggestions, the result list, the info
// page and the downloads. The query and its answer live in PluginsPages, so they outlive the views;
// the views bind to what this object derives from them.
class PluginsCatalogue : public QObject {
    Q_OBJECT
    // ---- The page
    Q_PROPERTY(int tabIdx READ tabIdx NOTIFY changed)
    Q_PROPERTY(QStringList tabLabels READ tabLabels NOTIFY changed)
    Q_PROPERTY(QString currPage READ currPage NOTIFY changed)
    // ---- The catalogue
    Q_PROPERTY(QVariantList servers READ servers NOTIFY changed)
    Q_PROPERTY(int serverIdx READ serverIdx NOTIFY changed)
    Q_PROPERTY(bool isNetworkError READ isNetworkError NOTIFY changed)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY changed)
    Q_PROPERTY(QString search READ search NOTIFY changed)
    Q_PROPERTY(int page READ page NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(PluginCardsModel* cards READ cards CONSTANT)
    // [{text, selected, target}]; target -1 for none.
    Q_PROPERTY(QVariantList pagination READ pagination NOTIFY changed)
    // [[index, label]] for the sort select, and the index shown; empty without a sort choice.
    Q_PROPERTY(QVariantList sortElements READ sortElements NOTIFY changed)
    Q_PROPERTY(int sortIdx READ sortIdx NOTIFY changed)
    Q_PROPERTY(QStringList suggestions READ suggestions NOTIFY changed)
    Q_PROPERTY(QStringList downloading READ downloading NOTIFY changed)
    // ---- The info page
    Q_PROPERTY(QString infoName READ infoName NOTIFY changed)
    Q_PROPERTY(QString infoApprovedBy READ infoApprovedBy NOTIFY changed)
    Q_PROPERTY(QString infoTitle READ infoTitle NOTIFY changed)
    // [{label, value}] in order.
    Q_PROPERTY(QVariantList infoLines READ infoLines NOTIFY changed)
    Q_PROPERTY(bool hasDescr READ hasDescr NOTIFY changed)
    Q_PROPERTY(bool descrIsMarkdown READ descrIsMarkdown NOTIFY changed)
    Q_PROPERTY(QString descrHtml READ descrHtml NOTIFY changed)
    Q_PROPERTY(QString descrText READ descrText NOTIFY changed)
public:
    using SnackBar = std::function<void(const QString&)>;

    PluginsCatalogue(App& app, Config& config, AppState& appState, FocusManagerState& focus, QObject* parent = nullptr);
    ~PluginsCatalogue() override;

    // Opens an address in the system browser; tests replace it.
    std::function<bool(const QUrl&)> urlOpener;
    static constexpr std::chrono::milliseconds suggestionsDelay{300};

    // Downloads "<name>.zip" from the client's server into the archives folder and installs it into
    // the installed-plugins folder; failures show their message, success reports and reloads the
    // plugins. True on success.
    static QCoro::Task<bool> downloadPluginAndExtract(SnackBar snackBar, QPointer<AppState> appState,
                                                      std::shared_ptr<const PluginsClient> client, QString name,
                                                      QString archivesDir, QString installedDir);
    // After the plugin `pluginId` was installed: the success message, and that plugin loads (again).
    static void onSuccessfulPluginInstall(const SnackBar& snackBar, AppState* appState, const QString& pluginId);
    // The stored server index, or the built-in server's (0) when it lies outside the list (logged
    // when a logger is given).
    static int selectedServerIdx(const Config& config, Logger* logger = nullptr);

    // ---- The page
    int tabIdx() const;
    QStringList tabLabels() const;
    QString currPage() const;
    Q_INVOKABLE void setTab(int index);
    // The notice: Continue keeps it away for good; Back leaves for the first source.
    Q_INVOKABLE void acceptNotice();
    Q_INVOKABLE void leaveNotice();
    // The notice's links and the description's: http, https and mailto only.
    Q_INVOKABLE void openLink(const QString& link);

    // ---- The catalogue
    // The catalogue tab is shown (again): a fresh client and no network error; the home page when
    // the setting asks for it and there is no answer yet.
    Q_INVOKABLE void enterCatalogue();
    Q_INVOKABLE void loadHomePage();
    Q_INVOKABLE void submitSearch(const QString& text);
    Q_INVOKABLE void goToPage(int page);
    Q_INVOKABLE void sortBy(int index);
    // Typed text of the search field: suggestions follow after a pause.
    Q_INVOKABLE void typed(const QString& text);
    Q_INVOKABLE void clearSuggestions();
    Q_INVOKABLE void selectServer(int index);
    Q_INVOKABLE void removeServer(int index);
    // Asks for an address and adds it.
    Q_INVOKABLE void askServerUrl();
    // Adds an absolute http(s) address to the user's list (the selection stays); false otherwise.
    bool addServerUrl(const QString& url);
    Q_INVOKABLE void downloadCard(int row);
    Q_INVOKABLE void openInfoCard(int row);
    Q_INVOKABLE void downloadInfo();

    QCoro::Task<> getPlugins(QString search, int page, std::optional<QString> orderBy = std::nullopt,
                             std::optional<QString> orderDirection = std::nullopt);
    QCoro::Task<> openInfo(QString name);
    QCoro::Task<> download(QString name);
    QCoro::Task<> fetchSuggestions(QString text);

    QVariantList servers() const;
    int serverIdx() const { return selectedServerIdx(_config); }
    bool isNetworkError() const { return _isNetworkError; }
    bool hasResult() const;
    QString search() const;
    int page() const;
    // In the current language, like the info page's labels.
    QString countText() const;
    PluginCardsModel* cards() const { return _cards.get(); }
    QVariantList pagination() const { return _pagination; }
    QVariantList sortElements() const;
    int sortIdx() const;
    QStringList suggestions() const { return _suggestions; }
    QStringList downloading() const { return _downloading; }
    QString infoName() const { return _info.name; }
    QString infoApprovedBy() const { return _info.approvedBy; }
    QString infoTitle() const { return _info.title; }
    QVariantList infoLines() const;
    bool hasDescr() const { return _info.hasDescr(); }
    bool descrIsMarkdown() const { return _info.isMarkdown; }
    QString descrHtml() const { return _info.descrHtml; }
    QString descrText() const { return _info.descrText; }

Q_SIGNALS:
    void changed();

private:
    PluginsPages& _pages() const;
    void _makeClient();
    // The client of the selected server; throws for a server the catalogue does not talk to.
    std::shared_ptr<const PluginsClient> _checkedClient() const;
    void _setNetworkError(bool error);
    void _followAnswer();
    // The info page of these details, with its labels in the current language.
    void _deriveInfo(const Json& details);
    SnackBar _snackBar() const;
    void _start(QCoro::Task<> task, const QString& where);

    App& _app;
    Config& _config;
    AppState& _appState;
    FocusManagerState& _focus;
    std::shared_ptr<const PluginsClient> _client;
    bool _isNetworkError = false;
    // Only the newest query's answer is shown; likewise for suggestions and details.
    quint64 _queryTag = 0;
    quint64 _suggestionsTag = 0;
    quint64 _infoTag = 0;
    Debouncer _suggestionsDebouncer{suggestionsDelay};
    QStringList _suggestions;
    QStringList _downloading;
    // What is derived from the shown answer, made once per answer.
    PluginsObjPtr _shownObj;
    std::unique_ptr<PluginCardsModel> _cards;
    QVariantList _pagination;
    QList<catalogue::SortChoice> _sortChoices;
    std::optional<qint64> _count;
    catalogue::PluginInfoView _info;
    QString _infoLangCode;  // the language of the info page's labels
    Logger _logger{QStringLiteral("BrowsePlugins: ")};
};
