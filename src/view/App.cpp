#include "view/App.h"

#include "logic/Exception.h"
#include "logic/Logger.h"
#include "logic/Config.h"
#include "logic/audioNotificationHandler.h"
#include "logic/fs/cache.h"
#include "states/DownloadsState.h"
#include "states/PlaybackState.h"

#include <QQmlApplicationEngine>
#include <QUrl>
#include <QWindow>

App::App(std::shared_ptr<MyAudioHandler> audioHandler, QObject* parent)
    : QObject(parent), _audioHandler(std::move(audioHandler)) {}

App::~App() = default;

void App::start() {
    _downloads = std::make_unique<DownloadsState>();
    _playback = std::make_unique<PlaybackState>(_audioHandler, *_downloads);
    // A length learnt while playing goes into the tag cache of the track's own folder.
    _playback->playback().updateCachedInfoMiDuration = [](const MusicItem& track) {
        return CacheConfig(config().cachedInfoFilepath()).updateCachedInfoMiDuration(track);
    };
    _engine = std::make_unique<QQmlApplicationEngine>();
    _engine->load(QUrl(QStringLiteral("qrc:/Corvane/view/qml/Main.qml")));
    if (_engine->rootObjects().isEmpty()) throw AppException(QStringLiteral("The main window could not be created"));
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
    Logger(QStringLiteral("App: ")).log(QStringLiteral("Main window loaded"));
}
