#include "view/App.h"

#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/audioNotificationHandler.h"
#include "logic/fs/FsSource.h"
#include "pelloq/AudioPlayer.h"
#include "pelloq/PelloqPlatform.h"
#include "logic/KeyboardHandler.h"
#include "logic/bindings/BindingsHandler.h"
#include "logic/plugins/JsLibs.h"
#include "logic/plugins/PluginManager.h"
#include "states/AppState.h"
#include "states/NetworkState.h"
#include "states/AppearanceState.h"
#include "states/DownloadsState.h"
#include "states/FocusManagerState.h"
#include "states/PlaybackState.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>
#include <QWindow>

using namespace Qt::StringLiterals;

AppServices::AppServices() : audioPlatform(std::make_shared<PelloqPlatform>(&nativeAudio)) {
    // The sound server's requests to a player's sink are the session's interruptions.
    QObject::connect(&nativeAudio, &NativeAudioPlugin::streamStateRequested, &audioSession,
                     &AudioSession::onStreamStateRequested);
    if (auto* host = QCoreApplication::instance())
        QObject::connect(host, &QCoreApplication::aboutToQuit, &nativeAudio, &NativeAudioPlugin::shutdown);
}

App::App(Config& config, std::shared_ptr<MyAudioHandler> audioHandler, AppServices& services, QObject* parent)
    : QObject(parent), _config(config), _audioHandler(std::move(audioHandler)), _services(services) {
    _downloads = std::make_unique<DownloadsState>();
    _playback = std::make_unique<PlaybackState>(_audioHandler, *_downloads,
                                                std::make_unique<AudioPlayer>(_services.audioPlatform));
    _pluginManager = std::make_unique<PluginManager>(_config, loadJsLibs);
    AppStateLinks links;
    links.makePlayer = [platform = _services.audioPlatform] { return std::make_unique<AudioPlayer>(platform); };
    links.downloads = _downloads.get();
    links.registrar = &eventRegistrar();
    links.pictureCache = &_services.webFileCache;
    links.updatePlaybackState = [state = _playback.get()] { state->update(); };
    // The application state queues its start-up chain: it runs after every state below exists.
    _appState = std::make_unique<AppState>(_config, _playback->playback(), *_pluginManager, std::move(links));
    // Lookups pass expired entries by anyway: clearing them out (a read of every record) waits
    // until the start-up chain, and with it the first page, is done.
    connect(_appState.get(), &AppState::initDone, this, [this] { _services.webFileCache.removeExpired(); });
    // No priority dialog until the window has one: a conflicting Synchronize is then abandoned.
    _network = std::make_unique<NetworkState>(
        _config, [state = _appState.get()] { return state->reloadFsSource(); }, nullptr);
    _network->tryInit();
    _appearance = std::make_unique<AppearanceState>(_config, *_appState, _playback->playback());
    _keyboard = std::make_unique<KeyboardHandler>();
    _bindings = std::make_unique<BindingsHandler>(_config.keyMappingsFilepath(), *_keyboard);
    _focus = std::make_unique<FocusManagerState>(*_appState, _playback->playback(), _config, *_bindings, *this);
    _focus->init();
}

// The window goes first, then the states in the reverse of their making.
App::~App() { _engine.reset(); }

FsSource& App::fsSource() const { return _appState->fsSource(); }

FsSource* App::tempFsSource() const { return _appState->tempFsSource(); }

void App::start() {
    _engine = std::make_unique<QQmlApplicationEngine>();
    QQmlContext* context = _engine->rootContext();
    context->setContextProperty(u"appState"_s, _appState.get());
    context->setContextProperty(u"playbackState"_s, _playback.get());
    context->setContextProperty(u"networkState"_s, _network.get());
    context->setContextProperty(u"appearanceState"_s, _appearance.get());
    context->setContextProperty(u"focusManagerState"_s, _focus.get());
    _engine->load(QUrl(u"qrc:/Corvane/view/qml/Main.qml"_s));
    if (_engine->rootObjects().isEmpty()) throw AppException(u"The main window could not be created"_s);
    // The keys reach the focus states from the whole window.
    for (QObject* root : _engine->rootObjects()) root->installEventFilter(_keyboard.get());
    if (_audioHandler) {
        // The desktop's media controls can bring the player to the front.
        connect(_audioHandler.get(), &BaseAudioHandler::raiseRequested, this, [this] {
            const QList<QObject*> roots = _engine->rootObjects();
            if (auto* window = roots.isEmpty() ? nullptr : qobject_cast<QWindow*>(roots.constFirst())) {
                window->show();
                window->raise();
                window->requestActivate();
            }
        });
    }
    _logger.log(u"Main window loaded"_s);
}
