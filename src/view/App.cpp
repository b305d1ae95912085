#include "view/App.h"

#include "logic/Config.h"
#include "view/MainLayout.h"
#include "logic/Exception.h"
#include "logic/audioNotificationHandler.h"
#include "logic/fs/FsSource.h"
#include "pelloq/AudioPlayer.h"
#include "pelloq/PelloqPlatform.h"
#include "logic/KeyboardHandler.h"
#include "logic/bindings/BindingsHandler.h"
#include "logic/plugins/JsLibs.h"
#include "logic/plugins/PluginManager.h"
#include "logic/UiHost.h"
#include "logic/tapHandlers.h"
#include "states/AppState.h"
#include "states/NetworkState.h"
#include "states/AppearanceState.h"
#include "states/DownloadsState.h"
#include "states/FocusManagerState.h"
#include "states/PlaybackState.h"
#include "states/SelectionState.h"
#include "view/ActionsList.h"
#include "view/FocusTraversalGuard.h"
#include "view/InputFocus.h"
#include "view/Menus.h"
#include "view/LyricsPanel.h"
#include "view/QueueModel.h"
#include "view/RendererChoice.h"
#include "view/DialogsBridge.h"
#include "view/PictureProvider.h"
#include "view/MyPluginsModel.h"
#include "view/PlayerTaps.h"
#include "view/AppearancePage.h"
#include "view/EqualizerModel.h"
#include "view/PlaylistEditor.h"
#include "view/PluginsCatalogue.h"
#include "view/PluginControls.h"
#include "view/SheetController.h"
#include "view/FieldFocusNode.h"
#include "view/SearchAutocomplete.h"
#include "view/SearchHelper.h"
#include "view/Theme.h"
#include "view/WindowHost.h"
#include "view/SettingsBridge.h"
#include "view/KeyBindingsModel.h"
#include "view/SyncModel.h"
#include "view/ViewLog.h"
#include "view/hoverTargets.h"
#include "view/iconsMap.h"
#include "view/windowTypes.h"
#include "view/models/ContentsState.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QGuiApplication>
#include <QIcon>
#include <QQuickWindow>
#include <QScreen>
#include <QUrl>
#include <QWindow>
#include <QtQml>

#include <cmath>

using namespace Qt::StringLiterals;

AppServices::AppServices() : audioPlatform(std::make_shared<PelloqPlatform>(&nativeAudio)) {
    // The sound server's requests to a player's sink are the session's interruptions.
    QObject::connect(&nativeAudio, &NativeAudioPlugin::streamStateRequested, &audioSession,
                     &AudioSession::onStreamStateRequested);
    if (auto* host = QCoreApplication::instance())
        QObject::connect(host, &QCoreApplication::aboutToQuit, &nativeAudio, &NativeAudioPlugin::shutdown);
}

App::App(Config& config, std::shared_ptr<MyAudioHandler> audioHandler, AppServices& services, QObject* parent)
    : QObject(parent), _config(config), _audioHandler(std::move(audioHandler)), _services(services),
      _host(std::make_unique<WindowHost>()), _ui(_host.get()) {
    _downloads = std::make_unique<DownloadsState>();
    _playback = std::make_unique<PlaybackState>(_audioHandler, *_downloads,
                                                std::make_unique<AudioPlayer>(_services.audioPlatform), _config);
    _pluginManager = std::make_unique<PluginManager>(_config, loadJsLibs);
    AppStateLinks links;
    links.makePlayer = [platform = _services.audioPlatform] { return std::make_unique<AudioPlayer>(platform); };
    // The folder sources' page buttons reach the tap handlers, which are made after the states.
    links.tapHandlers.showItemDialog = [this](int index, ItemPtr item, int sectionIndex) {
        if (_taps) _taps->fsSourceTapHandlers().showItemDialog(index, std::move(item), sectionIndex);
    };
    links.tapHandlers.shuffleAction = [this] {
        if (_taps) _taps->fsSourceTapHandlers().shuffleAction();
    };
    links.tapHandlers.showCreatePlaylistDialog = [this] {
        if (_taps) _taps->fsSourceTapHandlers().showCreatePlaylistDialog();
    };
    links.tapHandlers.showSnackBar = [this](const QString& message) {
        if (_taps) _taps->fsSourceTapHandlers().showSnackBar(message);
    };
    links.downloads = _downloads.get();
    links.registrar = &eventRegistrar();
    links.pictureCache = &_services.webFileCache;
    links.pluginsWatchClock = _services.pluginsWatchClock;
    links.updatePlaybackState = [state = _playback.get()] { state->update(); };
    // The application state queues its start-up chain: it runs after every state below exists.
    _appState = std::make_unique<AppState>(_config, _playback->playback(), *_pluginManager, std::move(links));
    // Lookups pass expired entries by anyway: clearing them out (a read of every record) waits
    // until the start-up chain, and with it the first page, is done.
    connect(_appState.get(), &AppState::initDone, this, [this] { _services.webFileCache.removeExpired(); });
    // The window's host asks the priority question; without its dialog a conflicting Synchronize is abandoned.
    _network = std::make_unique<NetworkState>(
        _config, [state = _appState.get()] { return state->reloadFsSource(); }, _host.get(), _services.syncClock);
    _network->tryInit();
    _appearance = std::make_unique<AppearanceState>(_config, *_appState, _playback->playback());
    _keyboard = std::make_unique<KeyboardHandler>();
    _bindings = std::make_unique<BindingsHandler>(_config.keyMappingsFilepath(), *_keyboard);
    _focus = std::make_unique<FocusManagerState>(*_appState, _playback->playback(), _config, *_bindings, *this);
    _selection = std::make_unique<SelectionState>();
    _focus->init();
    _searchFocusNode = std::make_unique<FieldFocusNode>();
    // The field says what the page shows: back from a source's search results to its tabs empties
    // it. A page opened from the results (none of the search tabs) keeps it for the way back.
    connect(_appState.get(), &AppState::changed, _searchFocusNode.get(),
            [state = _appState.get(), node = _searchFocusNode.get(), onResults = std::pair<QString, bool>()]() mutable {
                const Source* source = state->currentSource();
                const std::pair<QString, bool> now{source ? source->id() : QString(), source && source->navType() == NavType::searchTabs};
                if (onResults.second && source && now.first == onResults.first && source->navType() == NavType::tabs)
                    node->setText({});
                onResults = now;
            });
    _suggestionKeys = std::make_unique<SuggestionKeys>(*_focus);
    _taps = std::make_unique<TapHandlers>(_config, *_appState, _playback->playback(), *_selection, *_focus,
                                          _services.webFileCache, _ui);
    _focus->setItemTaps(_taps.get());
    _playerTaps = std::make_unique<PlayerTaps>(*_appState, _playback->playback(), *_taps);
    // The application state classifies the sheets from every size change and collapses them on back.
    _controlsSheet = std::make_unique<SheetController>(0.0);
    _queueSheet = std::make_unique<SheetController>(0.085);
    _controlsSheet->addListener([state = _appState.get(), sheet = _controlsSheet.get()](double size) {
        state->onControlsSheetChanged(size, sheet->minSize(), sheet->maxSize());
    });
    _queueSheet->addListener([state = _appState.get()](double size) { state->onQueueSheetChanged(size); });
    _appState->collapseControlsSheet = [sheet = _controlsSheet.get()] { sheet->animateToZero(); };
    _appState->collapseQueueSheet = [sheet = _queueSheet.get()] { sheet->animateToZero(); };
    _appState->setPluginTapHandlers(_taps->pluginSourceTapHandlers());
    _pictureStore = std::make_shared<PictureStore>();
    _pictures = std::make_unique<Pictures>(_pictureStore, &_services.webFileCache);
    _contents = std::make_unique<ContentsState>(*_appState, *_playback, *_focus,
                                                ItemsModelLinks{*_taps, *_selection, *_downloads, *_pictures});
    _selection->setMultiActions([taps = _taps.get()](SortedSelection selection, std::function<void()> unselect) {
        return taps->showMultiActions(std::move(selection), std::move(unselect));
    });
}

void App::_makePanelModels() {
    EqualizerModel::Links eq;
    eq.eqSettings = [state = _appState.get()]() -> Json& { return state->eqSettings(); };
    eq.equalizer = [playback = &_playback->playback()] { return playback->equalizer(); };
    eq.windowSize = [this] { return window() ? QSizeF(window()->size()) : QSizeF(); };
    _equalizer = std::make_unique<EqualizerModel>(_config, *_host, std::move(eq));
    _appearancePage = std::make_unique<AppearancePage>(*_appearance, *_host);

    PlaylistEditor::Links editor;
    editor.currentPage = [state = _appState.get()] { return state->currPage(); };
    editor.currentSourceId = [state = _appState.get()] { return state->currentSourceId(); };
    editor.triggerSourceEvent = [state = _appState.get()](QString id, QString event, SourceEventArgs data) {
        return state->triggerSourceEvent(std::move(id), std::move(event), std::move(data));
    };
    // Only the folder sources keep playlists the editor can clash with.
    editor.isPlaylistTaken = [state = _appState.get()](const QString& name) {
        const auto* fs = dynamic_cast<FsSource*>(state->currentSource());
        return fs && fs->playlistHandler() && fs->playlistHandler()->store().exists(name);
    };
    editor.pictureOf = [pictures = _pictures.get()](const Item& item) { return pictures->urlOf(&item); };
    _playlistEditor = std::make_unique<PlaylistEditor>(std::move(editor));
}

void App::setUiHost(UiHost* ui) {
    _ui = ui;
    _taps->setUiHost(ui);
}

bool App::closeTopPage() { return _host && _host->closeTopPage(); }

void App::closeTopRoute() {
    if (_ui) _ui->closeTopRoute();
}

FocusNode* App::searchFocusNode() const { return _searchFocusNode.get(); }

// The window goes first, then the states in the reverse of their making.
App::~App() {
    if (QQuickWindow* window = this->window()) releaseSceneImages(*window);
    _host->windowGone();
    _windowTypes.reset();
    _engine.reset();
    // Sources outlive the handlers below (a load may still hold them): they must find none.
    _appState->setPluginTapHandlers({});
    _contents.reset();
    _appState->collapseControlsSheet = {};
    _appState->collapseQueueSheet = {};
    _playerTaps.reset();
    _taps.reset();
}

FsSource& App::fsSource() const { return _appState->fsSource(); }

FsSource* App::tempFsSource() const { return _appState->tempFsSource(); }

QQuickWindow* App::window() const {
    if (!_engine || _engine->rootObjects().isEmpty()) return nullptr;
    return qobject_cast<QQuickWindow*>(_engine->rootObjects().constFirst());
}

bool App::isWindowClosed() const {
    const QQuickWindow* window = this->window();
    return window && !window->isVisible();
}

namespace {
// The root that owns an engine: the singletons of each engine are that root's objects.
App* appOf(QQmlEngine* engine) { return qobject_cast<App*>(engine->property("corvaneApp").value<QObject*>()); }

template <class T> void registerSingleton(const char* name, T* (*get)(App&)) {
    qmlRegisterSingletonType<T>("Corvane", 1, 0, name, [get](QQmlEngine* engine, QJSEngine*) -> QObject* {
        App* app = appOf(engine);
        T* object = app ? get(*app) : nullptr;
        if (object) QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
        return object;
    });
}

// The rule is taken once, from the screen at start; a desktop window has no orientations, so it
// is only logged.
void logOrientationRule() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QSize size = screen->size();
    const int longest = qMax(size.width(), size.height());
    const int shortest = qMin(size.width(), size.height());
    gLogger().log(longest > 768 && shortest > 500 ? u"No orientation restriction"_s : u"Restricting to portrait mode"_s);
}
QUrl mainWindowUrl() { return QUrl(u"qrc:/Corvane/view/qml/Main.qml"_s); }
} // namespace

// The states the screens are built from, in the order they are offered, and the window's helpers.
void App::_registerQmlSingletons() {
    static bool registered = false;
    if (std::exchange(registered, true)) return;
    registerSingleton<AppState>("AppState", [](App& a) { return a.appState(); });
    registerSingleton<AppearanceState>("AppearanceState", [](App& a) { return a.appearanceState(); });
    registerSingleton<PlaybackState>("PlaybackState", [](App& a) { return a.playbackState(); });
    registerSingleton<NetworkState>("NetworkState", [](App& a) { return a.networkState(); });
    registerSingleton<DownloadsState>("DownloadsState", [](App& a) { return a.downloadsState(); });
    registerSingleton<FocusManagerState>("FocusManagerState", [](App& a) { return a.focusManagerState(); });
    registerSingleton<SelectionState>("SelectionState", [](App& a) { return a.selectionState(); });
    registerSingleton<ContentsState>("ContentsState", [](App& a) { return a.contentsState(); });
    registerSingleton<WindowHost>("WindowHost", [](App& a) { return &a.host(); });
    registerSingleton<Theme>("Theme", [](App& a) { return a._theme.get(); });
    registerSingleton<Icons>("Icons", [](App& a) { return a._icons.get(); });
    registerSingleton<ViewLog>("ViewLog", [](App& a) { return a._viewLog.get(); });
    registerSingleton<ActionsList>("ActionsList", [](App& a) { return a._actionsList.get(); });
    registerSingleton<Menus>("Menus", [](App& a) { return a._menus.get(); });
    registerSingleton<QueueModel>("QueueModel", [](App& a) { return a._queueModel.get(); });
    registerSingleton<LyricsLoader>("Lyrics", [](App& a) { return a._lyrics.get(); });
    qmlRegisterType<LrcLines>("Corvane", 1, 0, "LrcLines");
    qmlRegisterType<InputFocus>("Corvane", 1, 0, "InputFocus");
    registerSingleton<MainLayout>("MainLayout", [](App& a) { return a._mainLayout.get(); });
    registerSingleton<Pictures>("Pictures", [](App& a) { return a._pictures.get(); });
    registerSingleton<DialogsBridge>("Dialogs", [](App& a) { return a._dialogs.get(); });
    registerSingleton<SheetController>("ControlsSheetController", [](App& a) { return a.controlsSheetController(); });
    registerSingleton<SheetController>("QueueSheetController", [](App& a) { return a.queueSheetController(); });
    registerSingleton<PlayerTaps>("PlayerTaps", [](App& a) { return a._playerTaps.get(); });
    registerSingleton<FieldFocusNode>("SearchFocusNode", [](App& a) { return a._searchFocusNode.get(); });
    registerSingleton<SuggestionKeys>("SuggestionKeys", [](App& a) { return a._suggestionKeys.get(); });
    qmlRegisterType<FieldFocusNode>("Corvane", 1, 0, "FieldFocusNode");
    qmlRegisterUncreatableType<SuggestionSource>("Corvane", 1, 0, "SuggestionSource", u"A source comes from its owner"_s);
    qmlRegisterType<SearchAutocomplete>("Corvane", 1, 0, "Autocomplete");
    qmlRegisterType<SearchHelper>("Corvane", 1, 0, "SearchHelper");
    registerSingleton<EqualizerModel>("EqualizerModel", [](App& a) { return a.equalizerModel(); });
    registerSingleton<AppearancePage>("AppearancePage", [](App& a) { return a.appearancePage(); });
    registerSingleton<PlaylistEditor>("PlaylistEditor", [](App& a) { return a.playlistEditor(); });
    registerSingleton<PluginsCatalogue>("PluginsCatalogue", [](App& a) { return a._pluginsCatalogue.get(); });
    registerSingleton<SettingsBridge>("SettingsPage", [](App& a) { return a.settingsPage(); });
    registerSingleton<KeyBindingsModel>("KeyBindings", [](App& a) { return a.keyBindings(); });
    registerSingleton<SyncModel>("SyncPage", [](App& a) { return a.syncPage(); });
    registerSingleton<MyPluginsModel>("MyPluginsModel", [](App& a) { return a._myPlugins.get(); });
    registerSingleton<PluginControls>("PluginControls", [](App& a) { return a._pluginControls.get(); });
}

void App::_makeEngine() {
    _registerQmlSingletons();
    _engine = std::make_unique<QQmlApplicationEngine>();
    _engine->setProperty("corvaneApp", QVariant::fromValue<QObject*>(this));
}

// Compiling the window's QML takes most of a start with a cold cache, much longer on a busy
// machine; on the loader thread it leaves the event loop free to hear an end request.
QCoro::Task<> App::prepareWindow() {
    if (!_engine) _makeEngine();
    _logger.log(u"Preparing the main window"_s);
    _windowTypes = std::make_unique<QQmlComponent>(_engine.get());
    auto loading = loadTypesUnlessEnding(*_windowTypes, mainWindowUrl());
    co_await std::move(loading);
}

void App::start() {
    _host->setAppState(_appState.get());
    _host->onActionsDismissed = [focus = _focus.get()] { focus->unfocusActions(); };
    _theme = std::make_unique<Theme>(*_appearance);
    // The sidebar and the current track's texts come from the text table as they are read, the
    // folder sources' page texts are made anew: their states tell the window to read them again
    // in the new language.
    connect(_appearance.get(), &AppearanceState::langChanged, _appState.get(), &AppState::followLang);
    connect(_appearance.get(), &AppearanceState::langChanged, _playback.get(), &PlaybackState::update);
    _icons = std::make_unique<Icons>();
    _viewLog = std::make_unique<ViewLog>();
    _actionsList = std::make_unique<ActionsList>(*_focus);
    _menus = std::make_unique<Menus>(*_appState, _playback->playback(), *_selection, *_downloads);
    _queueModel = std::make_unique<QueueModel>(*_playback, *_appState, *_downloads, *_selection, *_focus, *_pictures);
    _queueModel->setTapHandlers(_taps.get());
    _lyrics = LyricsLoader::forPlayback(*_playback, *_pluginManager);
    _mainLayout = std::make_unique<MainLayout>(_config, *_appState, *_focus);
    _dialogs = std::make_unique<DialogsBridge>(*this, *_pictures);
    _makePanelModels();
    _pluginsCatalogue = std::make_unique<PluginsCatalogue>(*this, _config, *_appState, *_focus);
    _settingsPage = std::make_unique<SettingsBridge>(_config, *_appState, *_appearance, *_host, _services.webFileCache);
    // The media controls' picture was a file of that cache.
    if (_audioHandler)
        connect(_settingsPage.get(), &SettingsBridge::pictureCacheEmptied, _audioHandler.get(), &MyAudioHandler::rewriteArt);
    _keyBindingsModel = std::make_unique<KeyBindingsModel>(*_bindings, *_keyboard, *_host, *_appearance);
    _syncPage = std::make_unique<SyncModel>(*_network, *_appState, *_host);
    _myPlugins = std::make_unique<MyPluginsModel>(*this, _config);
    _pluginControls = std::make_unique<PluginControls>(*_appState);
    if (!loadIconFonts()) _logger.warn(u"Some icon weights are missing: their icons stay empty"_s);
    QGuiApplication::setWindowIcon(QIcon(u":/assets/icons/corvane.svg"_s));

    logOrientationRule();
    if (!_engine) _makeEngine();
    _engine->addImageProvider(QLatin1String(PictureProvider::providerId), new PictureProvider(_pictureStore));
    // Types prepared beforehand are taken from the engine's cache: only the objects are made here.
    _engine->load(mainWindowUrl());
    _windowTypes.reset();
    QQuickWindow* window = this->window();
    if (!window) throw AppException(u"The main window could not be created"_s);
    emptyHoverTargetsEachFrame(*window);
    // The dispatcher sees every key first (the last filter installed runs first); the guard then
    // keeps Tab and the arrows from moving Qt's focus.
    _focusGuard = std::make_unique<FocusTraversalGuard>();
    window->installEventFilter(_focusGuard.get());
    window->installEventFilter(_keyboard.get());
    // No view of the position is wider than the window.
    auto progressSteps = [this, window] { _playback->setProgressSteps(int(std::ceil(window->width() * window->devicePixelRatio()))); };
    connect(window, &QWindow::widthChanged, this, progressSteps);
    connect(window, &QWindow::screenChanged, this, progressSteps);
    progressSteps();
    if (_bindings->writeFailed) _host->showSnackBar(u"Couldn't save default to file. Filesystem error"_s);
    if (_audioHandler) {
        // The desktop's media controls can bring the player to the front.
        connect(_audioHandler.get(), &BaseAudioHandler::raiseRequested, this, [this] {
            if (QQuickWindow* window = this->window()) {
                window->show();
                window->raise();
                window->requestActivate();
            }
        });
    }
    _logger.log(u"Main window loaded"_s);
}
