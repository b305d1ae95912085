/*
 * Builds the app over temporary settings, a folder of tones and a fake player, and lets a test
 * find items in its window and drive them with input events. The constructor makes the folder, the
 * settings, the config and the services before the App that uses them. start() then loads the
 * window, and the calls that resize, click, type, grab or create need that window. close() takes
 * the App down first and drains its background work after, while the rig's other members still
 * live.
 */
#include "view/window_helpers.h"

#include "fs/fs_source_helpers.h"
#include "logic/ID3/mp3Duration.h"
#include "logic/async.h"
#include "logic/playback/Playback.h"
#include "logic/slowdown.h"
#include "states/AppState.h"
#include "states/PlaybackState.h"
#include "view/WindowHost.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

// The settings file must exist already, which holds because the constructor writes it before it
// runs `prepare`. A top-level key in `extra` replaces one of the same name and the other keys
// stay. A failed check marks the test as failed but leaves only this lambda, so the constructor
// goes on.
std::function<void(const TempXdg&)> withSettings(Json extra) {
    return [extra](const TempXdg& xdg) {
        const QString path = xdg.appDir() + QStringLiteral("/config.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        Json settings = Json::parse(file.readAll().toStdString());
        file.close();
        settings.update(extra);
        QVERIFY(writeAll(path, QByteArray::fromStdString(settings.dump())));
    };
}

WindowRig::WindowRig(Options options) {
    musicDir = folderOfTones(xdg.root.path() + QStringLiteral("/Music"), options.tracks, QStringLiteral("audio/tone_minute.mp3"));
    // As a player reports an MP3 of the folder once it is set: the length of its audio.
    native.onCall = [this](const FakeNativePlayer::Call& call) {
        const QString url = QString::fromStdString(call.args.value("url", std::string()));
        // Other calls, and sources outside the folder or not ending in .mp3, leave the fake's
        // answers as they are.
        if (call.method != QLatin1String("setSourceUrl") || !url.startsWith(musicDir + u'/') || !url.endsWith(QLatin1String(".mp3")))
            return;
        try {
            native.answer(QStringLiteral("getDuration"), qint64(readMp3Length(url).duration.count() / 1000));
        } catch (const std::exception&) {
            // The exception must not escape into the player call that is being answered, so an
            // unreadable length becomes a null answer.
            native.answer(QStringLiteral("getDuration"), nullptr);
        }
    };
    if (!writeSettings(xdg, musicDir)) qWarning("could not write the settings");
    if (options.prepare) options.prepare(xdg);
    waitForTask(config.init());
    services = std::make_unique<AppServices>();
    services->audioPlatform = native.platform();
    // The clocks read the rig's members at each call, so a test moves time by assigning to the
    // member.
    services->syncClock = [this] { return syncClockMs; };
    services->pluginsWatchClock = [this] {
        ++pluginsWatchReads;
        return pluginsWatchMs;
    };
    _app = std::make_unique<App>(config, nullptr, *services);
}

WindowRig::~WindowRig() { close(); }

// A test may close early: the destructor's second call then finds no App and returns.
void WindowRig::close() {
    if (!_app) return;
    _app.reset();
    // A scan's workers hand their results back through posted events: let them arrive now.
    for (int round = 0; round < 5; ++round) {
        // Delivered results can start more pool work, so waiting and delivering alternate. Each
        // round waits at most 5 s for the pool, which bounds the five waits at 25 s.
        QThreadPool::globalInstance()->waitForDone(5000);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

WindowHost& WindowRig::host() { return _app->host(); }

QQuickWindow* WindowRig::window() const { return _app ? _app->window() : nullptr; }

bool WindowRig::start(QSize size) {
    try {
        _app->start();
    } catch (const std::exception& error) {
        qWarning("the window did not start: %s", error.what());
        return false;
    }
    QQuickWindow* w = window();
    if (!w) return false;
    // Sized before it is exposed, and once more at the end through resize(), which also waits
    // until the content item has the size.
    w->resize(size);
    // Bounds for hangs: the sanitizer build is many times slower.
    if (!QTest::qWaitForWindowExposed(w, 5000 * sanitizerSlowdown)) return false;
    // The host hears of the first frame from the window itself.
    return QTest::qWaitFor([this] { return host().hasWindow(); }, 5000 * sanitizerSlowdown) && resize(size);
}

bool WindowRig::resize(QSize size) {
    QQuickWindow* w = window();
    w->resize(size);
    return QTest::qWaitFor([w, size] { return w->contentItem()->size() == QSizeF(size); }, 5000 * sanitizerSlowdown);
}

// Walks depth first, a parent before its children and siblings in childItems() order, starting
// with the root itself. Without a window the list is empty even if `scope` is set.
QList<QQuickItem*> WindowRig::items(const QString& objectName) const {
    QQuickWindow* w = window();
    if (!w) return {};
    QList<QQuickItem*> found;
    // A std::function rather than `auto`, because the lambda calls itself by name.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == objectName) found << item;
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(scope ? scope : w->contentItem());
    return found;
}

QQuickItem* WindowRig::item(const QString& objectName) const {
    const QList<QQuickItem*> found = items(objectName);
    return found.isEmpty() ? nullptr : found.first();
}

QQuickItem* WindowRig::create(const QByteArray& qml) {
    QQmlEngine* engine = _app->engine();
    QQmlComponent component(engine);
    // The text comes from `qml`; the URL serves as its base, so relative names in it resolve as
    // they would for a file in that folder.
    component.setData(qml, QUrl(QStringLiteral("qrc:/Corvane/view/qml/TestItem.qml")));
    // Parented before its bindings run, so they see the window's content as their parent.
    QObject* object = component.beginCreate(engine->rootContext());
    auto* item = qobject_cast<QQuickItem*>(object);
    // Null when the text does not compile, and also when its root is no QQuickItem; in that second
    // case the object exists and has to be deleted here.
    if (!item) {
        qWarning("%s", qPrintable(component.errorString()));
        delete object;
        return nullptr;
    }
    // The visual parent places the item in the scene but does not own it; the QObject parent on
    // the next line does.
    item->setParentItem(window()->contentItem());
    item->setParent(window()->contentItem());
    component.completeCreate();
    return item;
}

QImage WindowRig::grab() {
    QQuickWindow* w = window();
    w->contentItem()->update();
    return w->grabWindow();
}

QPoint WindowRig::centreOf(const QQuickItem* item) {
    // Half the size is taken in the item's own coordinates and then mapped: an unscaled 100 by 40
    // item at (10, 20) gives (60, 40).
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

void WindowRig::click(const QQuickItem* item) { QTest::mouseClick(window(), Qt::LeftButton, {}, centreOf(item)); }

void WindowRig::key(int key, Qt::KeyboardModifiers modifiers) { QTest::keyClick(window(), Qt::Key(key), modifiers); }

void WindowRig::typeText(const QString& text) {
    // The character travels as the event's text, so one without a Qt key code can be typed too.
    // Space also gets its real key code, for handlers that look at the key.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, window(), c == u' ' ? Qt::Key_Space : Qt::Key_unknown, QString(c), Qt::NoModifier);
}

bool WindowRig::playFirstTrack() {
    // An empty folder never meets this condition, so it gives false after 10 s.
    if (!QTest::qWaitFor([this] { return app().appState()->isInitDone() && !app().fsSource().musicItems.isEmpty(); }, 10'000))
        return false;
    Playback& playback = app().playbackState()->playback();
    // The queue has to be filled first, since index 0 below refers to it.
    playback.load(app().fsSource().musicItems);
    waitForTask(playback.playByIdx_n(0));
    return playback.playState() == PlayState::playing;
}
