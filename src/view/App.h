#pragma once

#include "logic/Logger.h"
#include "logic/playback/PlaybackLinks.h"
#include "logic/webFileCache.h"
#include "platform/audio/NativeAudioPlugin.h"
#include "platform/media/AudioSession.h"

#include <QObject>
#include <memory>

class Config;
class DownloadsState;
class FsSource;
struct FsSourceHooks;
class MyAudioHandler;
class PelloqPlatform;
class PlaybackState;
class QQmlApplicationEngine;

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
};

// The composition root: builds the long-lived objects in start-up order, hands each its
// collaborators and loads the main window. Until the application state exists it also makes the
// folder sources ("FsSource" over the music folder, "TempFsSource" over a folder or file named on
// the command line) and is playback's source lookup.
class App : public QObject, public SourceLookup {
    Q_OBJECT
public:
    // `config` must have been initialised; it and `services` outlive the root.
    App(Config& config, std::shared_ptr<MyAudioHandler> audioHandler, AppServices& services, QObject* parent = nullptr);
    ~App() override;

    // Loads the main window; throws when it cannot be created.
    void start();

    // "FsSource" (every folder track carries it) and "TempFsSource"; throws AppException for
    // any other id.
    Source& getSourceByMi(const MusicItem& track) override;

    const std::shared_ptr<MyAudioHandler>& audioHandler() const { return _audioHandler; }
    DownloadsState* downloadsState() const { return _downloads.get(); }
    PlaybackState* playbackState() const { return _playback.get(); }
    FsSource& fsSource() const { return *_fsSource; }
    // None without a command-line folder apart from the music folder.
    FsSource* tempFsSource() const { return _tempFsSource.get(); }

private:
    // A folder source over the folder that `folder` names; the other hooks are the root's.
    std::unique_ptr<FsSource> _newFsSource(const QString& id, FsSourceHooks folder);
    void _buildFsSource();
    // The command-line folder exists and is not the music folder.
    bool _isAddTempFsSource() const;
    void _buildTempFsSource();

    Logger _logger{QStringLiteral("App: ")};
    Config& _config;
    std::shared_ptr<MyAudioHandler> _audioHandler;
    AppServices& _services;
    // In the order they are made; the window goes first at shutdown.
    std::unique_ptr<DownloadsState> _downloads;
    std::unique_ptr<PlaybackState> _playback;
    std::unique_ptr<FsSource> _fsSource;
    std::unique_ptr<FsSource> _tempFsSource;
    std::unique_ptr<QQmlApplicationEngine> _engine;
};
