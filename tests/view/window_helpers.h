#pragma once

#include "audio/fake_native_player_helpers.h"
#include "logic/Config.h"
#include "logic/Json.h"
#include "testutil.h"
#include "view/App.h"

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>
#include <memory>

class WindowHost;

// A `prepare` of WindowRig::Options: these keys added to the settings file before the root reads it.
std::function<void(const TempXdg&)> withSettings(Json extra);

// The real window over the real states: settings in a private data folder, a music folder of
// one-minute tones, every player on the fake native player, which reports the length the audio
// of the folder's files has. start() loads the QML offscreen and waits for its first frame; a test then finds items by
// objectName and sends real key and mouse events to the window.
class WindowRig {
public:
    // The length of every track of the rig's folder, to the millisecond.
    static constexpr qint64 trackMs = 60'000;

    struct Options {
        QStringList tracks{QStringLiteral("one.mp3"), QStringLiteral("two.mp3")};
        // Runs on the settings folder before the root is made (an unwritable key-mappings file).
        std::function<void(const TempXdg&)> prepare = {};
    };

    explicit WindowRig(Options options);
    WindowRig() : WindowRig(Options{}) {}
    ~WindowRig();

    // Builds the root (its states start their chain); the window is not loaded yet.
    App& app() { return *_app; }
    WindowHost& host();
    // Loads the window at that size and waits for its first frame; false when it did not come.
    [[nodiscard]] bool start(QSize size = {700, 900});
    // Resizes the window and waits for the layout pass that follows.
    [[nodiscard]] bool resize(QSize size);
    // Drops the root (the window, then the states), then lets what the states left running end
    // while the settings still exist.
    void close();

    QQuickWindow* window() const;
    // The item of that objectName (the first one found), or none.
    QQuickItem* item(const QString& objectName) const;
    QList<QQuickItem*> items(const QString& objectName) const;
    // Where item() and items() look: the whole window, or one item a test made, when the window
    // holds other copies of the same parts.
    QQuickItem* scope = nullptr;
    // Makes an item from QML text (which may import Corvane and "qrc:/Corvane/view/qml/components")
    // inside the window's content; the window owns it.
    QQuickItem* create(const QByteArray& qml);
    // The window's pixels once the next frame is drawn.
    QImage grab();
    // The item's centre in window coordinates.
    static QPoint centreOf(const QQuickItem* item);
    void click(const QQuickItem* item);
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Real key presses that type each character of `text`, letters of any script included.
    void typeText(const QString& text);
    // Once the folder is loaded: its tracks into the queue, the first one playing. Answers whether
    // it plays.
    [[nodiscard]] bool playFirstTrack();

    TempXdg xdg;
    QString musicDir;
    // The steady milliseconds of LAN sync's pairing times: they stand still unless a test moves
    // them, so no pairing window closes on a slow machine.
    qint64 syncClockMs = 1'000'000;
    // The plugin-folder watch's clock (it takes no change in its first 2000 ms) and how often the
    // watch read it: once per change it was told of.
    qint64 pluginsWatchMs = 0;
    int pluginsWatchReads = 0;
    FakeNativePlayer native;
    std::unique_ptr<AppServices> services;
    Config config;

private:
    std::unique_ptr<App> _app;
};
