#include "view/App.h"

#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/audioNotificationHandler.h"
#include "logic/fs/FsSource.h"
#include "pelloq/AudioPlayer.h"
#include "pelloq/PelloqPlatform.h"
#include "states/DownloadsState.h"
#include "states/PlaybackState.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QUrl>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {
// Nothing to switch to until the application state exists.
QCoro::Task<> noSourceSwitch() { co_return; }
} // namespace

AppServices::AppServices() : audioPlatform(std::make_shared<PelloqPlatform>(&nativeAudio)) {
    webFileCache.removeExpired();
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
    _buildFsSource();
    if (_isAddTempFsSource()) _buildTempFsSource();
    Playback& playback = _playback->playback();
    playback.setSourceLookup(this);
    playback.setDurationCache(_fsSource.get());
}

App::~App() {
    // The sources go before playback: it must not reach them meanwhile.
    Playback& playback = _playback->playback();
    playback.setSourceLookup(nullptr);
    playback.setDurationCache(nullptr);
}

std::unique_ptr<FsSource> App::_newFsSource(const QString& id, FsSourceHooks folder) {
    _logger.log(u"Creating "_s + id);
    folder.toSource = noSourceSwitch;
    // The main library, also from the temporary source.
    folder.reloadFsSource = [this] { return _fsSource->reloadAsync(); };
    return std::make_unique<FsSource>(_config, _playback->playback(), std::make_unique<AudioPlayer>(_services.audioPlatform), id,
                                      std::move(folder));
}

void App::_buildFsSource() {
    FsSourceHooks folder;
    folder.getSourceDir = [&config = _config] { return config.musicSourceDirectory; };
    folder.getPlaylistsDir = [&config = _config] { return config.playlistsDirectory; };
    folder.isSourceDirValid = [&config = _config] { return config.isMusicSourceDirValid(); };
    _fsSource = _newFsSource(u"FsSource"_s, std::move(folder));
}

bool App::_isAddTempFsSource() const {
    return _config.isCliDirValid() && _config.cliSourceDirectory != _config.musicSourceDirectory;
}

void App::_buildTempFsSource() {
    const QString argument = _config.cliArgs.value(0);
    _logger.debug(u"_buildTempFsSource filepath="_s + argument);
    FsSourceHooks folder;
    folder.getSourceDir = [&config = _config] { return config.cliSourceDirectory; };
    folder.getPlaylistsDir = [&config = _config] { return config.cliPlaylistsDirectory; };
    folder.isSourceDirValid = [&config = _config] { return config.isCliDirValid(); };
    // A file named on the command line is the whole listing.
    if (QFileInfo(argument).isFile())
        folder.fetchMusicFiles = [file = QFileInfo(argument)](const QString&) { return QFileInfoList{file}; };
    _tempFsSource = _newFsSource(u"TempFsSource"_s, std::move(folder));
    if (argument != _config.cliSourceDirectory) _tempFsSource->useOnlyTracksTab();
}

Source& App::getSourceByMi(const MusicItem& track) {
    if (track.sourceId == _fsSource->id()) return *_fsSource;
    if (_tempFsSource && track.sourceId == _tempFsSource->id()) return *_tempFsSource;
    throw AppException(u"No source \""_s + track.sourceId + u'"');
}

void App::start() {
    _engine = std::make_unique<QQmlApplicationEngine>();
    _engine->load(QUrl(u"qrc:/Corvane/view/qml/Main.qml"_s));
    if (_engine->rootObjects().isEmpty()) throw AppException(u"The main window could not be created"_s);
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
