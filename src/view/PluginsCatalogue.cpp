/*
 * Turns the stored plugin catalogue answer into the rows, page boxes, sort choices and info page
 * the views bind to, and runs the queries and downloads that change it. A query writes its answer
 * into PluginsPages and updates AppState; when AppState::changed arrives, _followAnswer rebuilds
 * the derived members and then changed() makes the views read them again. The asynchronous methods
 * are coroutines started without waiting, so each one checks after its await that this object
 * still exists. Queries, suggestions and details also carry a tag, and an answer whose tag is no
 * longer the newest is dropped.
 */
#include "view/PluginsCatalogue.h"

#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/UiHost.h"
#include "logic/async.h"
#include "logic/lang/Lang.h"
#include "logic/plugins/PluginInstaller.h"
#include "logic/plugins/PluginManager.h"
#include "logic/plugins/PluginsClient.h"
#include "states/AppState.h"
#include "states/FocusManagerState.h"
#include "view/App.h"

#include <QDesktopServices>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// The index of the first source button of the sidebar, after its four page buttons.
constexpr int firstSourceButton = 4;
} // namespace

// ---- PluginCardsModel

void PluginCardsModel::setCards(QList<catalogue::PluginCard> cards) {
    // The whole list is swapped between the reset calls, so views forget their old rows and read
    // all of them again; a swap outside this pair would leave them with stale row counts.
    beginResetModel();
    _cards = std::move(cards);
    endResetModel();
}

// An invalid index, a row past the end and an unknown role all give an empty QVariant. A missing
// author reads as an empty string, so HasAuthorRole is what tells it from an author that is
// present but empty.
QVariant PluginCardsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _cards.size()) return {};
    const catalogue::PluginCard& card = _cards.at(index.row());
    switch (role) {
    case NameRole: return card.name;
    case NameIsTextRole: return card.nameIsText;
    case ApprovedByRole: return card.approvedBy;
    case TitleRole: return card.title;
    case DescrRole: return card.descr;
    case DownloadsRole: return card.downloads;
    case AuthorRole: return card.author.value_or(QString());
    case HasAuthorRole: return card.author.has_value();
    default: return {};
    }
}

// These are the names delegates use to reach the roles, so renaming one here means renaming it in
// the views too.
QHash<int, QByteArray> PluginCardsModel::roleNames() const {
    return {{NameRole, "name"},       {NameIsTextRole, "nameIsText"}, {ApprovedByRole, "approvedBy"},
            {TitleRole, "title"},     {DescrRole, "descr"},           {DownloadsRole, "downloads"},
            {AuthorRole, "author"},   {HasAuthorRole, "hasAuthor"}};
}

// ---- PluginsCatalogue

PluginsCatalogue::PluginsCatalogue(App& app, Config& config, AppState& appState, FocusManagerState& focus,
                                   QObject* parent)
    : QObject(parent),
      urlOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      _app(app),
      _config(config),
      _appState(appState),
      _focus(focus),
      _cards(std::make_unique<PluginCardsModel>()) {
    // The derived members are rebuilt before the signal goes out; in the other order the views
    // would read the cards and counts of the previous answer.
    connect(&appState, &AppState::changed, this, [this] {
        _followAnswer();
        Q_EMIT changed();
    });
    // The label of the first tab contains the number of plugin updates, so a change in the plugin
    // manager has to refresh the bindings as well.
    connect(&appState.pluginManager(), &PluginManager::changed, this, &PluginsCatalogue::changed);
    _makeClient();
    // Picks up an answer that was already in PluginsPages before this object was made, since no
    // change signal would announce it.
    _followAnswer();
}

PluginsCatalogue::~PluginsCatalogue() = default;

PluginsPages& PluginsCatalogue::_pages() const { return _appState.pluginsPages(); }

void PluginsCatalogue::_start(QCoro::Task<> task, const QString& where) {
    startWithoutWaiting(std::move(task), where, _logger);
}

// The returned function holds only a guarded pointer to the App and nothing of this object, so a
// download that outlives the catalogue can still call it. Without an App or a window the text goes
// to the log.
PluginsCatalogue::SnackBar PluginsCatalogue::_snackBar() const {
    return [app = QPointer<App>(&_app)](const QString& text) {
        UiHost* ui = app ? app->uiHost() : nullptr;
        if (ui) ui->showSnackBar(text);
        else gLogger().log(u"Snack bar without a window: "_s + text);
    };
}

// ---- Static steps

int PluginsCatalogue::selectedServerIdx(const Config& config, Logger* logger) {
    const qint64 idx = config.pluginsServerUrlIdx();
    const qint64 size = config.allPluginsServerUrlList().size();
    // The stored index can be out of step with the list, for example 3 with only three servers,
    // whose indexes are 0 to 2. It then falls back to 0 without rewriting the setting.
    if (idx < 0 || idx >= size) {
        if (logger)
            logger->warn(u"pluginsServerUrlIdx %1 lies outside the %2 servers: the built-in server is used"_s.arg(idx).arg(size));
        return 0;
    }
    return int(idx);
}

void PluginsCatalogue::onSuccessfulPluginInstall(const SnackBar& snackBar, AppState* appState, const QString& pluginId) {
    const QString message = lang().phrase__Plugin_successfully_installed;
    gLogger().view(message);
    if (snackBar) snackBar(message);
    // The plugin change runs on its own, so returning from here does not mean that the plugin has
    // been loaded.
    if (appState) startWithoutWaiting(appState->takeInstalledPluginChange(pluginId), u"takeInstalledPluginChange"_s);
}

// The parameters are taken by value so that the coroutine owns them across the await. It is static
// and uses no member, so it may finish after the catalogue object is gone.
QCoro::Task<bool> PluginsCatalogue::downloadPluginAndExtract(SnackBar snackBar, QPointer<AppState> appState,
                                                             std::shared_ptr<const PluginsClient> client, QString name,
                                                             QString archivesDir, QString installedDir) {
    // Held in a local so that it lasts through the installation and is released on each way out,
    // exceptions included.
    const std::shared_ptr<void> ownChange = appState ? appState->pluginManager().holdOwnFolderChange() : nullptr;
    auto installing = ::downloadPluginAndExtract(*client, name, archivesDir, installedDir);
    const PluginInstallOutcome outcome = co_await std::move(installing);
    // Code 0 means that the download succeeded; only then is the extraction result looked at, so
    // one failure shows one message.
    if (outcome.downloadCode != 0) {
        snackBar(PluginsClient::explain(outcome.downloadCode));
        co_return false;
    }
    if (outcome.extractError) {
        snackBar(lang().Error_occurred_while_extracting_zip_archive);
        co_return false;
    }
    onSuccessfulPluginInstall(snackBar, appState.data(), outcome.pluginId);
    co_return true;
}

// ---- The page

int PluginsCatalogue::tabIdx() const { return _pages().currTab(); }

QStringList PluginsCatalogue::tabLabels() const {
    const Lang& l = lang();
    const int updates = _appState.pluginManager().pluginUpdatesCount();
    // With 3 updates the label gets the suffix " (3)"; with none it stays plain.
    const QString first = updates < 1 ? l.My_plugins : l.My_plugins + u" ("_s + QString::number(updates) + u')';
    return {first, l.Download_plugins};
}

QString PluginsCatalogue::currPage() const { return _pages().currPage(); }

void PluginsCatalogue::setTab(int index) {
    _pages().setCurrTab(index);
    _appState.update();
}

void PluginsCatalogue::acceptNotice() {
    _config.saveProperty("isPluginsDisclaimerRead_v2", true);
    _appState.update();
}

// The sidebar's page buttons take indexes 0 to 3, so index 4 is the first source.
void PluginsCatalogue::leaveNotice() { _focus.onSidebarClick(firstSourceButton); }

void PluginsCatalogue::openLink(const QString& link) {
    // Strict parsing makes a malformed address an invalid URL instead of letting Qt repair it into
    // something other than what was written.
    const QUrl url(link, QUrl::StrictMode);
    if (!catalogue::isOpenableLink(url)) {
        _logger.warn(u"Not opened, not an http, https or mailto link: "_s + link);
        return;
    }
    _logger.view(u"Open link: "_s + url.toString());
    // The opener is a public, replaceable member; calling an empty std::function would throw.
    if (urlOpener) urlOpener(url);
}

// ---- Servers

QVariantList PluginsCatalogue::servers() const {
    QVariantList rows;
    const QStringList all = _config.allPluginsServerUrlList();
    // The inner list is wrapped in a QVariant because append would otherwise choose its list
    // overload and flatten the pairs into 0, address, 1, address.
    for (int i = 0; i < all.size(); ++i) rows.append(QVariant(QVariantList{i, all.at(i)}));
    return rows;
}

void PluginsCatalogue::_makeClient() {
    // Makes a new client instead of changing the old one. Queries under way hold their own shared
    // pointer and finish against the server they started with.
    _client = std::make_shared<const PluginsClient>(_config.allPluginsServerUrlList().at(selectedServerIdx(_config, &_logger)));
}

// The queries call this inside their try blocks, so a refused server address ends up in the same
// failure handling as a failed request.
std::shared_ptr<const PluginsClient> PluginsCatalogue::_checkedClient() const {
    const QString url = _client->serverUri().toString();
    if (!catalogue::isCatalogueServerUrl(url)) throw AppException(u"Not an http or https plugin server: "_s + url);
    return _client;
}

void PluginsCatalogue::selectServer(int index) {
    if (index < 0 || index >= _config.allPluginsServerUrlList().size()) {
        _logger.warn(u"No plugin server of index %1"_s.arg(index));
        return;
    }
    // The index is saved first because _makeClient reads the selection back from the
    // configuration. The answer on show stays until the next query.
    _config.saveProperty("pluginsServerUrlIdx", index);
    _makeClient();
    Q_EMIT changed();
}

// Indexes count the built-in server as 0, while the user's list starts after it. Index 1 is
// therefore entry 0 of that list, and the built-in server cannot be removed.
void PluginsCatalogue::removeServer(int index) {
    QStringList list = _config.pluginsServerUrlList();
    if (index < 1 || index > list.size()) {
        _logger.warn(u"No removable plugin server of index %1"_s.arg(index));
        return;
    }
    // Must be read before the shorter list is saved, as the range check would otherwise run
    // against the new length and could turn a valid last index into 0.
    const int selected = selectedServerIdx(_config);
    list.removeAt(index - 1);
    Json stored = Json::array();
    for (const QString& url : list) stored.push_back(url.toStdString());
    _config.saveProperty("pluginsServerUrlList", stored);
    // Keeps the same server selected when an earlier one goes: with 3 selected, removing 1 stores
    // 2. Removing the selected server itself falls back to the built-in one, and removing a later
    // one changes nothing.
    if (index < selected) _config.saveProperty("pluginsServerUrlIdx", selected - 1);
    else if (index == selected) _config.saveProperty("pluginsServerUrlIdx", 0);
    _makeClient();
    Q_EMIT changed();
}

bool PluginsCatalogue::addServerUrl(const QString& url) {
    if (url.isEmpty()) return false;
    if (!catalogue::isCatalogueServerUrl(url)) {
        _logger.warn(u"Not added, not an absolute http or https address: "_s + url);
        const Lang& l = lang();
        _snackBar()(l.Error + u": "_s + l.Url + u" \""_s + url + u'"');
        return false;
    }
    // The new address goes at the end, so the existing indexes, the stored selection among them,
    // still name the same servers and the client need not be remade.
    Json stored = Json::array();
    for (const QString& known : _config.pluginsServerUrlList()) stored.push_back(known.toStdString());
    stored.push_back(url.toStdString());
    _config.saveProperty("pluginsServerUrlList", stored);
    Q_EMIT changed();
    return true;
}

void PluginsCatalogue::askServerUrl() {
    UiHost* ui = _app.uiHost();
    if (!ui) return;
    // The lambda captures nothing and gets all it needs as parameters. Parameters are copied into
    // the coroutine's frame, whereas captures would die with the lambda object while the dialog is
    // still open.
    auto asking = [](QPointer<PluginsCatalogue> self, UiHost* ui, QString title, QString hint) -> QCoro::Task<> {
        auto dialog = ui->showTextDialog(title, hint);
        const std::optional<QString> answer = co_await std::move(dialog);
        // The catalogue may be gone by the time the dialog closes, and a dismissed dialog or an
        // empty answer adds nothing.
        if (self && answer && !answer->isEmpty()) self->addServerUrl(*answer);
    };
    _start(asking(this, ui, lang().Add_url, lang().Url), u"askServerUrl"_s);
}

// ---- Queries

void PluginsCatalogue::enterCatalogue() {
    _logger.view(u"BrowsePlugins initState"_s);
    // Set directly and not through _setNetworkError, which would emit changed() at once.
    _isNetworkError = false;
    _makeClient();
    if (_config.getBool("isAutoLoadPluginHomePage", false) && !hasResult()) loadHomePage();
    // Called while the tab's view is being made: the views hear of it after that.
    QTimer::singleShot(0, this, [this] { Q_EMIT changed(); });
}

void PluginsCatalogue::loadHomePage() { _start(getPlugins(QString(), 1), u"_getPlugins"_s); }

// A new search starts at page 1 but keeps the sort order of the previous query.
void PluginsCatalogue::submitSearch(const QString& text) {
    const PluginsObjPtr obj = _pages().pluginsObj;
    _start(getPlugins(text, 1, obj->orderBy, obj->orderDirection), u"_getPlugins"_s);
}

void PluginsCatalogue::goToPage(int page) {
    const PluginsObjPtr obj = _pages().pluginsObj;
    _start(getPlugins(obj->search, page, obj->orderBy, obj->orderDirection), u"_getPlugins"_s);
}

void PluginsCatalogue::sortBy(int index) {
    if (index < 0 || index >= _sortChoices.size()) return;
    const catalogue::SortChoice choice = _sortChoices.at(index);
    _logger.debug(u"value: "_s + choice.orderBy + u", "_s + choice.orderDirection);
    const PluginsObjPtr obj = _pages().pluginsObj;
    // Sorting keeps the search text and the current page number.
    _start(getPlugins(obj->search, obj->page, choice.orderBy, choice.orderDirection), u"_getPlugins"_s);
}

void PluginsCatalogue::_setNetworkError(bool error) {
    if (_isNetworkError == error) return;
    _isNetworkError = error;
    Q_EMIT changed();
}

QCoro::Task<> PluginsCatalogue::getPlugins(QString search, int page, std::optional<QString> orderBy,
                                           std::optional<QString> orderDirection) {
    const QPointer<PluginsCatalogue> self(this);
    // The newest query owns the tag. If query 1 is still running when query 2 starts, answer 1
    // finds 2 in _queryTag and is dropped, whichever arrives first.
    const quint64 tag = ++_queryTag;
    std::optional<Json> result;
    QString failure;
    try {
        const std::shared_ptr<const PluginsClient> client = _checkedClient();
        auto getting = client->getPlugins(search, page, orderBy, orderDirection);
        Json answer = co_await std::move(getting);
        // An answer that arrived but is malformed is thrown into the handler below, so it counts
        // as a network error like a failed request.
        if (const auto error = catalogue::catalogueAnswerError(answer)) {
            gLogger().error(u"Bad catalogue answer: "_s + *error);
            throw AppException(u"Bad catalogue answer: "_s + *error);
        }
        result = std::move(answer);
    } catch (...) {
        // Only the text is kept here; members may be touched only after the checks below have
        // shown that this object exists and the query is still the newest.
        failure = exceptionText(std::current_exception());
    }
    if (!self) co_return;
    if (tag != _queryTag) {
        _logger.view(u"_getPlugins: a newer query runs, this answer is dropped"_s);
        co_return;
    }
    if (result) {
        _setNetworkError(false);
    } else {
        _logger.warn(u"Exception in safeError(): "_s + failure);
        _setNetworkError(true);
    }
    _logger.view(u"_getPlugins: "_s + (result ? jsonText(*result) : u"null"_s));
    // A new object is stored even after a failure, with an empty result but with the search, page
    // and order that were asked for. The new pointer is also how _followAnswer notices the change.
    _pages().pluginsObj = std::make_shared<const PluginsObj>(
        PluginsObj{std::move(result), std::move(search), page, std::move(orderBy), std::move(orderDirection)});
    _appState.update();
}

void PluginsCatalogue::typed(const QString& text) {
    _logger.view(u"typed: "_s + text);
    // Raised on each keystroke, not only when the request starts, so an answer to older text
    // cannot appear during the pause.
    ++_suggestionsTag;
    if (text.isEmpty()) {
        clearSuggestions();
        return;
    }
    _suggestionsDebouncer.run([this, text] { _start(fetchSuggestions(text), u"_getSuggestions"_s); });
}

void PluginsCatalogue::clearSuggestions() {
    // Raised even when the list is already empty, because a request may still be running and would
    // fill it again.
    ++_suggestionsTag;
    if (_suggestions.isEmpty()) return;
    _suggestions.clear();
    Q_EMIT changed();
}

QCoro::Task<> PluginsCatalogue::fetchSuggestions(QString text) {
    const QPointer<PluginsCatalogue> self(this);
    const quint64 tag = ++_suggestionsTag;
    _logger.view(u"_getSuggestions: "_s + text);
    std::optional<QStringList> options;
    QString failure;
    try {
        const std::shared_ptr<const PluginsClient> client = _checkedClient();
        auto getting = client->getSuggestions(text);
        const Json answer = co_await std::move(getting);
        if (!answer.is_array()) throw AppException(u"The suggestions are not a list"_s);
        QStringList list;
        for (const Json& option : answer)
            if (option.is_string()) list.append(QString::fromStdString(option.get<std::string>()));
        options = list;
    } catch (...) {
        failure = exceptionText(std::current_exception());
    }
    if (!self || tag != _suggestionsTag) co_return;
    if (!options) {
        _logger.warn(u"Exception in safeError(): "_s + failure);
        _setNetworkError(true);
        // A failure replaces the old suggestions with an empty list, so none remain that belong to
        // other text.
        options = QStringList();
    } else {
        _logger.view(u"_getSuggestions options: "_s + options->join(u", "_s));
        _setNetworkError(false);
    }
    _suggestions = *options;
    Q_EMIT changed();
}

// ---- The result list

bool PluginsCatalogue::hasResult() const {
    // True only for an answer that passes catalogueAnswerError; _followAnswer relies on this
    // before it reads the answer's fields.
    const PluginsObjPtr obj = _pages().pluginsObj;
    return obj && obj->result && !catalogue::catalogueAnswerError(*obj->result);
}

QString PluginsCatalogue::search() const { return _pages().pluginsObj->search; }

int PluginsCatalogue::page() const { return _pages().pluginsObj->page; }

void PluginsCatalogue::_followAnswer() {
    // Info labels are built in one language and stored, so they are derived again from the kept
    // details once the language code differs. This stands before the early return because a
    // language change brings no new answer.
    if (const auto& details = _pages().infoJson; details && _infoLangCode != lang().code) _deriveInfo(*details);
    const PluginsObjPtr obj = _pages().pluginsObj;
    // Compares pointers, not contents. AppState::changed also fires for unrelated reasons, and
    // resetting the model each time would throw away the views' rows.
    if (obj == _shownObj) return;
    _shownObj = obj;
    QList<catalogue::PluginCard> cards;
    // Cleared before the check so that a failed query leaves no page boxes, sort choices or count
    // from the answer before it.
    _pagination.clear();
    _sortChoices.clear();
    _count.reset();
    if (hasResult()) {
        const Json& answer = *obj->result;
        // Reading a missing key from a const Json is undefined and get<qint64> throws on text, so
        // these reads must stay inside the hasResult() branch.
        for (const Json& entry : answer["plugins"]) {
            // Skipped entries make card rows differ from positions in the answer, so a row number
            // is valid only for _cards.
            if (entry.is_object()) cards.append(catalogue::pluginCard(entry));
            else _logger.error(u"A catalogue entry that is not an object: "_s + jsonText(entry));
        }
        const qint64 count = answer["count"].get<qint64>();
        const qint64 pages = catalogue::pageCount(count, answer["limit"].get<qint64>());
        for (const catalogue::PageBox& box : catalogue::paginationBoxes(obj->page, pages))
            _pagination.append(QVariantMap{{u"text"_s, box.text},
                                           {u"selected"_s, box.selected},
                                           {u"target"_s, box.target ? double(*box.target) : -1.0}});
        _sortChoices = catalogue::sortChoices(answer, _logger);
        _count = count;
    }
    // Runs without a result too, which empties the list.
    _cards->setCards(std::move(cards));
}

QString PluginsCatalogue::countText() const {
    return _count ? QString::number(*_count) + u' ' + lang().plugins__genetive : QString();
}

QVariantList PluginsCatalogue::sortElements() const {
    QVariantList elements;
    // The first value of each pair is the index sortBy expects back.
    for (int i = 0; i < _sortChoices.size(); ++i) elements.append(QVariant(QVariantList{i, _sortChoices.at(i).text}));
    return elements;
}

// Gives 0 when the query named no order and -1 when there are no choices or none matches. The
// direction must match as well, so an order sent without a direction matches no choice.
int PluginsCatalogue::sortIdx() const {
    if (_sortChoices.isEmpty()) return -1;
    const PluginsObjPtr obj = _pages().pluginsObj;
    if (!obj->orderBy) return 0;
    for (int i = 0; i < _sortChoices.size(); ++i)
        if (_sortChoices.at(i).orderBy == *obj->orderBy && _sortChoices.at(i).orderDirection == obj->orderDirection)
            return i;
    return -1;
}

// ---- Info and downloads

void PluginsCatalogue::openInfoCard(int row) {
    if (row < 0 || row >= _cards->cards().size()) return;
    const catalogue::PluginCard& card = _cards->cards().at(row);
    // A name that is not a text has only a display form, which cannot be used to ask the server
    // for the plugin.
    if (!card.nameIsText) {
        _logger.warn(u"No info for a plugin whose name is not a text: "_s + card.name);
        return;
    }
    // The name is copied into the coroutine, so a new answer may replace the cards while the
    // request runs.
    _start(openInfo(card.name), u"openInfo"_s);
}

void PluginsCatalogue::downloadCard(int row) {
    if (row < 0 || row >= _cards->cards().size()) return;
    const catalogue::PluginCard& card = _cards->cards().at(row);
    if (!card.nameIsText) {
        _logger.warn(u"No download for a plugin whose name is not a text: "_s + card.name);
        return;
    }
    _start(download(card.name), u"download"_s);
}

void PluginsCatalogue::downloadInfo() {
    if (!_info.nameIsText) {
        _logger.warn(u"No download for a plugin whose name is not a text: "_s + _info.name);
        return;
    }
    _start(download(_info.name), u"download"_s);
}

QCoro::Task<> PluginsCatalogue::openInfo(QString name) {
    const QPointer<PluginsCatalogue> self(this);
    const quint64 tag = ++_infoTag;
    Json details;
    try {
        const std::shared_ptr<const PluginsClient> client = _checkedClient();
        auto getting = client->getPlugin(name);
        details = co_await std::move(getting);
    } catch (...) {
        // A failure is only logged; the details and page already on show stay as they are, and the
        // network error flag is not touched.
        if (self) _logger.error(u"The details of \""_s + name + u"\" failed: "_s + exceptionText(std::current_exception()));
        co_return;
    }
    if (!self || tag != _infoTag) co_return;
    // Must come before the details are moved into PluginsPages below, which leaves the local value
    // empty.
    _deriveInfo(details);
    PluginsPages& pages = _pages();
    pages.infoJson = std::move(details);
    // A later answer replaces the open page's details instead of opening it twice.
    if (pages.stackOf(PluginsPages::browsePluginsTab).constLast() != PluginsPages::infoPage)
        pages.pushOn(PluginsPages::browsePluginsTab, PluginsPages::infoPage);
    _appState.update();
}

QCoro::Task<> PluginsCatalogue::download(QString name) {
    // One download per name at a time: a second click while the first runs is logged and ignored.
    // The name is entered before the first await, so there is no gap between check and entry.
    if (_downloading.contains(name)) {
        _logger.view(u"Already downloading \""_s + name + u'"');
        co_return;
    }
    const QPointer<PluginsCatalogue> self(this);
    _downloading.append(name);
    Q_EMIT changed();
    std::shared_ptr<const PluginsClient> client = _client;
    const QString archivesDir = _config.pluginsArchivesDir();
    const QString installedDir = _appState.pluginManager().pluginsDir();
    try {
        auto installing = downloadPluginAndExtract(_snackBar(), &_appState, client, name, archivesDir, installedDir);
        co_await std::move(installing);
    } catch (...) {
        // The exception stops here so that the code below still runs and takes the name off the
        // list; otherwise the plugin could not be downloaded again.
        if (self) _logger.error(u"Download of \""_s + name + u"\" failed: "_s + exceptionText(std::current_exception()));
    }
    if (!self) co_return;
    _downloading.removeOne(name);
    Q_EMIT changed();
}

void PluginsCatalogue::_deriveInfo(const Json& details) {
    _info = catalogue::pluginInfoView(details);
    // Records the language used, so that _followAnswer derives the page again only when it
    // changes.
    _infoLangCode = lang().code;
}

QVariantList PluginsCatalogue::infoLines() const {
    QVariantList lines;
    for (const catalogue::InfoLine& line : _info.lines)
        lines.append(QVariantMap{{u"label"_s, line.label}, {u"value"_s, line.value}});
    return lines;
}
