#pragma once

#include "logic/Logger.h"
#include "logic/async.h"
#include "states/focus_states/FocusLinks.h"
#include "logic/webFileCache.h"
#include "platform/audio/NativeAudioPlugin.h"
#include "platform/media/AudioSession.h"

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <memory>

class AppState;
class AppearanceState;
class NetworkState;
class BindingsHandler;
class Config;
class MainLayout;
class DownloadsState;
class FocusManagerState;
class FsSource;
class KeyboardHandler;
class MyAudioHandler;
class PelloqPlatform;
class PlaybackState;
class PluginManager;
class QQmlApplicationEngine;
class QQmlComponent;
class SelectionState;
class TapHandlers;
class UiHost;
class QQuickWindow;
class FocusTraversalGuard;
class ActionsList;
class Icons;
class ViewLog;
class Menus;
class LyricsLoader;
class QueueModel;
class Theme;
class ContentsState;
class WindowHost;
class Pictures;
class MyPluginsModel;
class PluginControls;
class PictureStore;
class DialogsBridge;
class SheetController;
class PlayerTaps;
class FieldFocusNode;
class SuggestionKeys;
class EqualizerModel;
class AppearancePage;
class PlaylistEditor;
class PluginsCatalogue;
class SettingsBridge;
class KeyBindingsModel;
class SyncModel;

// What the process makes before the interface and drops after it: the audio session, the
// web-file cache, and the native audio player with the channel side that every AudioPlayer
// speaks through. Make it after the application object.
struct AppServices {
    AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    AudioSession audioSession;
    WebFileCache webFileCache;
    NativeAudioPlugin nativeAudio;
    std::shared_ptr<PelloqPlatform> audioPlatform;
    // The steady milliseconds LAN sync keeps its pairing times in; tests drive their own.
    std::function<qint64()> syncClock = steadyClockMs;
    // The plugin-folder watch's milliseconds since it started; none: its own stopwatch.
    std::function<qint64()> pluginsWatchClock;
};

// The composition root: builds the observable states in start-up order, hands each its
// collaborators and loads the main window. The application state's start-up chain runs once the
// root has made them all.
class App : public QObject, public FocusScreen {
    Q_OBJECT
public:
    // `config` must have been initialised; it and `services` outlive the root.
    App(Config& config, std::shared_ptr<MyAudioHandler> audioHandler, AppServices& services, QObject* parent = nullptr);
    ~App() override;

    // Compiles the main window's types off the main thread, and ends early once the process is
    // asked to end. Optional: start() compiles what is left.
    QCoro::Task<> prepareWindow();
    // Loads the main window; throws when it cannot be created.
    void start();

    // The screens' host the tap handlers and the focus manager use: the window's own, or a test's
    // fake. It outlives the root.
    void setUiHost(UiHost* ui);
    UiHost* uiHost() const { return _ui; }

    // FocusScreen: the top route is the host's; the focus of the main search field of both layouts.
    void closeTopRoute() override;
    bool closeTopPage() override;
    FocusNode* searchFocusNode() const override;

    // The screens' host: snack bars, pages and the modal routes of the window.
    WindowHost& host() const { return *_host; }
    // None before start().
    QQuickWindow* window() const;
    // The window was shown, then closed.
    bool isWindowClosed() const;
    QQmlApplicationEngine* engine() const { return _engine.get(); }
    NetworkState* networkState() const { return _network.get(); }
    KeyboardHandler& keyboardHandler() const { return *_keyboard; }
    BindingsHandler& bindingsHandler() const { return *_bindings; }

    const std::shared_ptr<MyAudioHandler>& audioHandler() const { return _audioHandler; }
    DownloadsState* downloadsState() const { return _downloads.get(); }
    PlaybackState* playbackState() const { return _playback.get(); }
    PluginManager* pluginManager() const { return _pluginManager.get(); }
    AppState* appState() const { return _appState.get(); }
    AppearanceState* appearanceState() const { return _appearance.get(); }
    FocusManagerState* focusManagerState() const { return _focus.get(); }
    // Made with the window; none before it.
    FocusTraversalGuard* focusGuard() const { return _focusGuard.get(); }
    SelectionState* selectionState() const { return _selection.get(); }
    TapHandlers* tapHandlers() const { return _taps.get(); }
    // None before start().
    QueueModel* queueModel() const { return _queueModel.get(); }
    LyricsLoader* lyricsLoader() const { return _lyrics.get(); }
    // How the window names pictures; none before start().
    Pictures* pictures() const { return _pictures.get(); }
    ContentsState* contentsState() const { return _contents.get(); }
    // The Plugins page's catalogue; none before start().
    PluginsCatalogue* pluginsCatalogue() const { return _pluginsCatalogue.get(); }
    // None before start().
    MyPluginsModel* myPlugins() const { return _myPlugins.get(); }
    PluginControls* pluginControls() const { return _pluginControls.get(); }
    // The narrow player sheet's and the now-playing queue sheet's sizes; they outlive the sheets.
    SheetController* controlsSheetController() const { return _controlsSheet.get(); }
    SheetController* queueSheetController() const { return _queueSheet.get(); }
    // The equalizer panels' bands, the Appearance page's picker, the playlist editor; none before start().
    EqualizerModel* equalizerModel() const { return _equalizer.get(); }
    AppearancePage* appearancePage() const { return _appearancePage.get(); }
    PlaylistEditor* playlistEditor() const { return _playlistEditor.get(); }
    // The management pages' bridges; none before start().
    SettingsBridge* settingsPage() const { return _settingsPage.get(); }
    KeyBindingsModel* keyBindings() const { return _keyBindingsModel.get(); }
    SyncModel* syncPage() const { return _syncPage.get(); }
    FsSource& fsSource() const;
    // None without a command-line folder apart from the music folder.
    FsSource* tempFsSource() const;

private:
    // The QML singletons, once per process; each engine gets the objects of the root that loads it.
    static void _registerQmlSingletons();
    void _makeEngine();
    void _makePanelModels();

    Logger _logger{QStringLiteral("App: ")};
    Config& _config;
    std::shared_ptr<MyAudioHandler> _audioHandler;
    AppServices& _services;
    // Made before the states, which may hold it, and dropped after them.
    std::unique_ptr<WindowHost> _host;
    UiHost* _ui;
    // In the order they are made; the window goes first at shutdown.
    std::unique_ptr<DownloadsState> _downloads;
    std::unique_ptr<PlaybackState> _playback;
    std::unique_ptr<PluginManager> _pluginManager;
    std::unique_ptr<AppState> _appState;
    std::unique_ptr<NetworkState> _network;
    std::unique_ptr<AppearanceState> _appearance;
    std::unique_ptr<KeyboardHandler> _keyboard;
    std::unique_ptr<BindingsHandler> _bindings;
    std::unique_ptr<FocusManagerState> _focus;
    std::unique_ptr<SelectionState> _selection;
    std::unique_ptr<TapHandlers> _taps;
    // Shared with the engine's image provider, which decodes on its own threads. Made before the
    // models that name covers: the first page's may be made before the window.
    std::shared_ptr<PictureStore> _pictureStore;
    std::unique_ptr<Pictures> _pictures;
    std::unique_ptr<ContentsState> _contents;
    std::unique_ptr<SheetController> _controlsSheet;
    std::unique_ptr<SheetController> _queueSheet;
    std::unique_ptr<PlayerTaps> _playerTaps;
    std::unique_ptr<Theme> _theme;
    std::unique_ptr<Icons> _icons;
    std::unique_ptr<ViewLog> _viewLog;
    std::unique_ptr<ActionsList> _actionsList;
    std::unique_ptr<Menus> _menus;
    // The window's models over the states, made with the window.
    std::unique_ptr<QueueModel> _queueModel;
    std::unique_ptr<LyricsLoader> _lyrics;
    std::unique_ptr<MainLayout> _mainLayout;
    std::unique_ptr<FocusTraversalGuard> _focusGuard;
    std::unique_ptr<DialogsBridge> _dialogs;
    // Made with the focus states; the search fields of the window release them as they go.
    std::unique_ptr<FieldFocusNode> _searchFocusNode;
    std::unique_ptr<SuggestionKeys> _suggestionKeys;
    std::unique_ptr<EqualizerModel> _equalizer;
    std::unique_ptr<AppearancePage> _appearancePage;
    std::unique_ptr<PlaylistEditor> _playlistEditor;
    std::unique_ptr<PluginsCatalogue> _pluginsCatalogue;
    std::unique_ptr<SettingsBridge> _settingsPage;
    std::unique_ptr<KeyBindingsModel> _keyBindingsModel;
    std::unique_ptr<SyncModel> _syncPage;
    std::unique_ptr<MyPluginsModel> _myPlugins;
    std::unique_ptr<PluginControls> _pluginControls;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    // The window's compiled types, kept until the window is loaded from them.
    std::unique_ptr<QQmlComponent> _windowTypes;
};
