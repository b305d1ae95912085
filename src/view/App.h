#pragma once

#include <QObject>
#include <memory>

class DownloadsState;
class MyAudioHandler;
class PlaybackState;
class QQmlApplicationEngine;

// The root of the user interface: builds the observable states and loads the main window.
class App : public QObject {
    Q_OBJECT
public:
    explicit App(std::shared_ptr<MyAudioHandler> audioHandler, QObject* parent = nullptr);
    ~App() override;

    // Loads the main window; throws when it cannot be created.
    void start();

    const std::shared_ptr<MyAudioHandler>& audioHandler() const { return _audioHandler; }
    DownloadsState* downloadsState() const { return _downloads.get(); }
    PlaybackState* playbackState() const { return _playback.get(); }

private:
    std::shared_ptr<MyAudioHandler> _audioHandler;
    // The observable states, in the order they are made; the window goes first at shutdown.
    std::unique_ptr<DownloadsState> _downloads;
    std::unique_ptr<PlaybackState> _playback;
    std::unique_ptr<QQmlApplicationEngine> _engine;
};
