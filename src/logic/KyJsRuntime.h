#pragma once

#include "logic/Logger.h"
#include "logic/plugins/JsEngine.h"
#include "logic/plugins/KyChannels.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The host of one plugin's script engine. Made on the main side, then handed to the plugin's worker
// and used only there: the engine, its timers and channels live on that thread.
class KyJsRuntime {
public:
    using JsLibs = std::vector<std::pair<QString, QString>>;  // (name, script text)
    static constexpr std::chrono::milliseconds defaultTimeLimit{120'000};

    // `timeLimit` bounds every synchronous run and every wait for a promise; `memoryLimit` what the
    // engine may allocate.
    explicit KyJsRuntime(const QString& pluginId, std::chrono::milliseconds timeLimit = defaultTimeLimit,
                         size_t memoryLimit = JsEngine::defaultMemoryLimit);
    ~KyJsRuntime();
    KyJsRuntime(const KyJsRuntime&) = delete;
    KyJsRuntime& operator=(const KyJsRuntime&) = delete;

    // Runs the libraries in order (one that fails is logged and skipped), then registers the
    // worker's own channels and defines setTimeout and clearTimeout. Fails at the end, naming
    // every library that failed.
    QCoro::Task<> initAsync(JsLibs libs);
    // The rights of the plugin's info.json ("net", "read", "write"); before initAsync.
    void setPermissions(const QStringList& names) { _ky->setRights(PluginRights::fromNames(names)); }
    KyChannels& ky() { return *_ky; }
    // A script function of this engine, to hand over inside a channel result (JsEngine::hostFunction).
    Json hostFunction(ChannelFunction function);
    void onMessage(const QString& channel, ChannelFunction function);
    void KY(const QString& name, ChannelFunction function);
    // Runs the plugin's script: false when it throws or its final promise is rejected; fails when
    // the file cannot be read.
    QCoro::Task<bool> loadPlugin(QString path);
    QCoro::Task<bool> loadPluginFromAssets(QString key);
    // Runs `code` as the body of an async function and gives what it returns (null for nothing),
    // or the engine's error object when the code does not parse; fails when the code throws.
    QCoro::Task<MessageValue> runCodeInAsyncFunc(QString code);
    QCoro::Task<MessageValue> _runJsCodeAsync(QString code, QString sourceUrl = {});

    // Called once, on the worker, when the engine is no longer fit to run (it ran out of memory),
    // with the reason; the runtime must then be closed.
    void setOnFatal(std::function<void(const QString& reason)> onFatal) { _onFatal = std::move(onFatal); }
    // That reason once it happened; "" before.
    const QString& fatalReason() const { return _fatalReason; }

    Logger& logger() { return _logger; }
    std::chrono::milliseconds timeLimit() const { return _timeLimit; }
    // Setting it (from any thread) interrupts whatever script runs; the worker sets it to stop.
    std::shared_ptr<std::atomic_bool> stopFlag() const { return _stop; }

    // Marks work in flight that still touches this runtime after a wait.
    class Busy {
    public:
        explicit Busy(KyJsRuntime& runtime);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        KyJsRuntime& _runtime;
    };
    // Shutdown, first half: fails every wait of the engine, stops its timers and refuses new work.
    // `onIdle` runs once no Busy is left (at once when none is); it must not destroy the runtime
    // itself, only arrange for that.
    void close(std::function<void()> onIdle);

private:
    JsEngine& engine();
    QCoro::Task<bool> runScript(QByteArray source, QString sourceName);
    void registerOwnChannels();
    void defineTimers();
    ChannelResult mySetTimeout(const Json& arg);
    ChannelResult clearTimeout(const Json& arg);
    void fireTimer(const QString& index);
    QCoro::Task<> reportRejection(JsError error);
    void onUnhandledRejection(const JsEngine::Rejection& rejection);

    QString _pluginId;
    Logger _logger;
    std::chrono::milliseconds _timeLimit;
    size_t _memoryLimit;
    std::function<void(const QString&)> _onFatal;
    QString _fatalReason;
    std::shared_ptr<std::atomic_bool> _stop = std::make_shared<std::atomic_bool>(false);
    std::unique_ptr<JsEngine> _engine;
    std::unique_ptr<QObject> _timers;  // parent of the host timers, made on the worker thread
    std::unique_ptr<KyChannels> _ky;
    int _busy = 0;
    bool _closed = false;
    std::function<void()> _onIdle;
};
