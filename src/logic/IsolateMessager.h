#pragma once

#include "logic/KyJsRuntime.h"
#include "logic/Logger.h"
#include "logic/plugins/JsEngine.h"
#include "logic/plugins/MessageValue.h"
#include "logic/plugins/Port.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QThread;

// Messages between the main side and a plugin's worker. Calls have ids 0, 1, 2 … counted by the
// main side; channel requests have ids -1, -2 … counted by the worker; a reply carries the id of
// what it answers.
struct CallMessage {
    int id = 0;
    QString fnName;
    std::vector<MessageValue> args;  // the functions read only the first
};
struct CallReply {
    int id = 0;
    MessageValue result;  // a remote error when the function failed
};
struct ChannelRequest {
    int id = -1;
    QString channel;
    Json arg;
};
struct ChannelReply {
    int id = -1;
    QString marker;       // always "handledResponse"; carried along, never tested
    MessageValue result;  // a remote error when the host function failed
};
struct ShutdownMessage {};

using WorkerMessage = std::variant<CallMessage, ChannelReply, ShutdownMessage>;
using WorkerPort = SendPort<WorkerMessage>;

// The worker's first message: where to send its calls.
struct WorkerStarted {
    WorkerPort port;
};
// An error that nothing on the worker caught.
struct WorkerError {
    QString error;
    QString stack;
};
using MainMessage = std::variant<WorkerStarted, CallReply, ChannelRequest, WorkerError>;
using MainPort = SendPort<MainMessage>;

// What a new worker runs first, on its own thread: it answers with WorkerStarted on the port.
using IsolateEntry = std::function<void(MainPort)>;
// Answers the worker's channel requests on the main side. The request is handed over, not copied:
// its argument can be a plugin's megabytes.
using RequestHandler = std::function<ChannelResult(ChannelRequest)>;

// Runs worker-side work; what escapes it is reported to the main side as the worker's uncaught error.
void runGuarded(const MainPort& mainPort, const std::function<void()>& work);

// The main side's channel to one worker thread: starts it, numbers the calls and matches replies.
// Nothing blocks either thread: a script may call a main-side channel while the main side awaits it.
class IsolateMessager : public QObject {
    Q_OBJECT
public:
    struct Options {
        // No call waits longer: a worker that stays silent this long is held by a run that will not
        // end; the call fails and the worker is shut down.
        std::chrono::milliseconds callLimit{KyJsRuntime::defaultTimeLimit + std::chrono::milliseconds(5000)};
        // Set on shutdown, to stop a script that is running.
        std::shared_ptr<std::atomic_bool> stop;
    };

    // Starts a worker running `entry`; fails when it does not start.
    static QCoro::Task<std::unique_ptr<IsolateMessager>> spawn(IsolateEntry entry, RequestHandler requestHandler,
                                                               Options options);
    // Shuts the worker down without waiting for it: its thread ends on its own and is deleted then.
    ~IsolateMessager() override;

    // Gives the call reply's result; fails with RemoteException when the function failed.
    QCoro::Task<MessageValue> call(QString fnName, std::vector<MessageValue> args);

    // Pending calls fail; the worker frees its engine on its own thread and its thread ends.
    void shutdown();
    bool isShutDown() const { return _closed; }
    // The worker failed with an error that nothing caught, or left a call unanswered (and was shut down).
    bool isErrored() const { return _errored; }
    QThread* workerThread() const { return _thread; }
    int counter() const { return _counter; }

Q_SIGNALS:
    // The worker failed, or left a call unanswered past the call limit (and was shut down);
    // `reason` is its error without the stack.
    void errored(const QString& reason);
    void workerFinished();

private:
    IsolateMessager(RequestHandler requestHandler, Options options);
    void _startWorker(IsolateEntry entry);
    void _receive(MainMessage message);
    void _onCallReply(CallReply reply);
    void _onChannelRequest(ChannelRequest request);
    void _onWorkerError(const WorkerError& error);
    // The worker cannot be used any more: what waits on it fails, it is shut down, errored() tells why.
    void _giveUp(const QString& reason, const QString& stack);
    void _failPending(const QString& text);

    ReceivePort<MainMessage> _receivePort;
    std::optional<WorkerPort> _sendPort;
    std::map<int, std::shared_ptr<PendingMessage>> _pending;
    int _counter = 0;
    RequestHandler _requestHandler;
    Logger _logger{QStringLiteral("IsolateMessager: ")};
    Options _options;
    QThread* _thread = nullptr;
    std::shared_ptr<Completion> _started;
    bool _closed = false;
    bool _errored = false;
};

// The worker's first function: serves the calls with `runtime`, which it owns from then on.
IsolateEntry makeIsolateHandler(std::unique_ptr<KyJsRuntime> runtime);

// How long a plugin's scripts may run, how much longer the main side waits for a reply, how long
// loading a plugin may take in all (its libraries, script and init), and what its engine may allocate.
struct PluginLimits {
    // Long enough for a plugin that signs in over a slow network at load; the plugins after it wait.
    static constexpr std::chrono::milliseconds defaultLoadLimit{30'000};

    std::chrono::milliseconds timeLimit = KyJsRuntime::defaultTimeLimit;
    std::chrono::milliseconds watchdogMargin{5000};
    std::chrono::milliseconds loadLimit = defaultLoadLimit;
    size_t memoryLimit = JsEngine::defaultMemoryLimit;
};

// The main-side front of one plugin: its worker, its engine (on the worker) and the host functions
// the script calls by channel name. Methods keep the proxy alive while they wait.
class DartJsProxy : public std::enable_shared_from_this<DartJsProxy> {
public:
    static std::shared_ptr<DartJsProxy> self(const QString& pluginId, PluginLimits limits = {});
    ~DartJsProxy();
    DartJsProxy(const DartJsProxy&) = delete;
    DartJsProxy& operator=(const DartJsProxy&) = delete;

    // Starts the worker and loads the libraries into its engine; `permissions` are the rights of
    // the plugin's info.json ("net", "read", "write"), which its host functions grant.
    QCoro::Task<> initAsync(KyJsRuntime::JsLibs jsLibs, QStringList permissions = {});
    QCoro::Task<bool> loadPlugin(QString path);
    // The code's value; fails when the code throws or does not parse.
    QCoro::Task<Json> runCodeInAsyncFunc(QString code);
    // This proxy's number among all made in the process, never 0: a reloaded plugin's worker is another.
    int serial() const { return _serial; }
    // Stores the host function (a later one replaces an earlier one) and makes the channel callable.
    QCoro::Task<> onMessage(QString channel, ChannelFunction handler);
    ChannelResult handleIsolateRequest(ChannelRequest request);

    // Stops the worker: pending calls fail, the engine is freed, the thread ends.
    void shutdown();
    bool isErrored() const;
    // Unset before initAsync.
    IsolateMessager* messager() const { return _messager.get(); }

private:
    DartJsProxy(const QString& pluginId, PluginLimits limits);
    IsolateMessager& started();

    std::unique_ptr<IsolateMessager> _messager;
    std::unique_ptr<KyJsRuntime> _runtime;  // until the worker takes it
    std::map<QString, ChannelFunction> _handlers;
    PluginLimits _limits;
    int _serial = 0;
    bool _closed = false;
};
