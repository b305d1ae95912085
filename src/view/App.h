#pragma once

#include <QObject>
#include <memory>

class MyAudioHandler;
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

private:
    std::shared_ptr<MyAudioHandler> _audioHandler;
    std::unique_ptr<QQmlApplicationEngine> _engine;
};
