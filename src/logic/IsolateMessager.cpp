#include "logic/IsolateMessager.h"

#include "logic/Completion.h"
#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/plugins/JsText.h"

#include <QPointer>
#include <QThread>
#include <QTimer>


namespace {
const QString shutDownText = QStringLiteral("The plugin's worker is shut down");
const QString handledResponse = QStringLiteral("handledResponse");
// Room for the engine's 1 MiB script stack and the host frames around it, whatever the process default.
constexpr uint workerStackSize = 4 * 1024 * 1024;

template <class... F> struct Overloaded : F... {
    using F::operator()...;
};
template <class... F> Overloaded(F...) -> Overloaded<F...>;

QString callTimeoutText(const QString& fnName, std::chrono::milliseconds limit) {
    return QStringLiteral("The plugin's worker did not answer \"%1\" within %2 ms").arg(fnName).arg(limit.count());
}

std::vector<MessageValue> argsOf(Json first) {
    std::vector<MessageValue> args;
    args.emplace_back(std::move(first));
    return args;
}

KyJsRuntime::JsLibs libsOf(const Json& arg) {
    const QString what = QStringLiteral("initAsync: the libraries");
    if (!arg.is_array()) throw AppException(what + QStringLiteral(" must be a list"));
    KyJsRuntime::JsLibs libs;
    for (const auto& lib : arg) {
        if (!lib.is_array() || lib.size() != 2) throw AppException(what + QStringLiteral(" must be (name, text) pairs"));
        libs.emplace_back(textOf(lib[0], what), textOf(lib[1], what));
    }
    return libs;
}

Json libsMessage(const KyJsRuntime::JsLibs& libs) {
    Json list = Json::array();
    for (const auto& [name, text] : libs) {
        Json pair = Json::array();
        pair.push_back(jsonText(name));
        pair.push_back(jsonText(text));
        list.push_back(std::move(pair));
    }
    return list;
}

QCoro::Task<> replyLater(WorkerPort port, int id, QCoro::Task<Json> task) {
    MessageValue result;
    try {
        result = MessageValue(co_await std::move(task));
    } catch (...) {
        result = MessageValue(remoteErrorOf(std::current_exception()));
    }
    port.send(ChannelReply{id, handledResponse, std::move(result)});
}

QCoro::Task<Json> awaitReply(std::shared_ptr<PendingMessage> pending, QString channel) {
    auto waiting = Completion::wait(pending->done);
    co_await std::move(waiting);
    co_return pending->value.jsonOrThrow(channel);
}

// The worker's side of the channel: lives on the worker thread, serves the calls with the runtime
// and forwards the script's main-side channels. It ends itself on "shutdown".
class IsolateHandler : public QObject {
public:
    IsolateHandler(std::unique_ptr<KyJsRuntime> runtime, MainPort mainPort)
        : _port([this](WorkerMessage message) { receive(std::move(message)); }), _mainPort(std::move(mainPort)),
          _runtime(std::move(runtime)) {
        // Out of the engine first: it reports from inside its own entry.
        _runtime->setOnFatal([this](const QString& reason) {
            QTimer::singleShot(0, this, [this, reason] { fail(reason); });
        });
    }

    WorkerPort port() const { return _port.sendPort(); }

private:
    void receive(WorkerMessage message) {
        runGuarded(_mainPort, [&] {
            std::visit(Overloaded{
                           [this](CallMessage& call) {
                               // Not queued: a call that waits lets the next one in.
                               if (!_closed) startWithoutWaiting(serveCall(std::move(call)), QStringLiteral("serving a call"));
                           },
                           [this](ChannelReply& reply) { onChannelReply(std::move(reply)); },
                           [this](ShutdownMessage&) { shutdown(); },
                       },
                       message);
        });
    }

    QCoro::Task<> serveCall(CallMessage call) {
        KyJsRuntime::Busy busy(*_runtime);
        MessageValue result;
        std::exception_ptr failure;
        try {
            auto running = runJs(std::move(call.args), call.fnName);
            result = co_await std::move(running);
        } catch (...) {
            failure = std::current_exception();
        }
        // What the script made of running out of memory matters less than that it did: a run
        // stopped by it may also end without a failure of its own (a load that gives false).
        const QString& fatal = _runtime->fatalReason();
        if (failure || !fatal.isEmpty()) {
            gLogger().error(QStringLiteral("Error in isolate. Sending RemoteError"));
            result = MessageValue(remoteErrorOf(fatal.isEmpty() ? failure : std::make_exception_ptr(AppException(fatal))));
        }
        _mainPort.send(CallReply{call.id, std::move(result)});
    }

    // The worker's function table, in this order.
    QCoro::Task<MessageValue> runJs(std::vector<MessageValue> args, QString fnName) {
        const Json arg = args.empty() ? Json() : args.front().jsonOrThrow(fnName);
        if (fnName == u"runCodeInAsyncFunc") {
            std::exception_ptr failure;
            try {
                auto running = _runtime->runCodeInAsyncFunc(textOf(arg, fnName));
                co_return co_await std::move(running);
            } catch (...) {
                failure = std::current_exception();
            }
            gLogger().error(QStringLiteral("runJs Exception rethrow"));
            std::rethrow_exception(failure);
        }
        if (fnName == u"onMessage") {
            const QString channel = textOf(arg, fnName);
            _runtime->onMessage(channel, [this, channel](Json request) { return forward(channel, std::move(request)); });
            co_return MessageValue();
        }
        if (fnName == u"initAsync") {
            auto initializing = _runtime->initAsync(libsOf(arg));
            co_await std::move(initializing);
            co_return MessageValue();
        }
        if (fnName == u"loadPlugin") {
            auto loading = _runtime->loadPlugin(textOf(arg, fnName));
            co_return MessageValue(Json(co_await std::move(loading)));
        }
        if (fnName == u"loadPluginFromAssets") {
            auto loading = _runtime->loadPluginFromAssets(textOf(arg, fnName));
            co_return MessageValue(Json(co_await std::move(loading)));
        }
        throw AppException(QStringLiteral("Unknown function name: \"%1\"").arg(fnName));
    }

    // The function behind a main-side channel: a request to the main side, answered later. The
    // main side receives the requests in the order the script made them.
    ChannelResult forward(const QString& channel, Json arg) {
        const int id = _isolateIdCounter--;
        auto pending = std::make_shared<PendingMessage>();
        _activeResponses.emplace(id, pending);
        _mainPort.send(ChannelRequest{id, channel, std::move(arg)});
        return awaitReply(std::move(pending), channel);
    }

    void onChannelReply(ChannelReply reply) {
        if (_closed) return;
        const auto found = _activeResponses.find(reply.id);
        if (found == _activeResponses.end()) {
            gLogger().error(QStringLiteral("Error in isolate listener: no request %1 waits for a reply\n").arg(reply.id));
            return;
        }
        const auto pending = found->second;
        _activeResponses.erase(found);
        pending->settle(std::move(reply.result));
    }

    // The worker cannot go on: the main side learns why, and the worker ends.
    void fail(const QString& reason) {
        if (_closed) return;
        _mainPort.send(WorkerError{reason, {}});
        shutdown();
    }

    void shutdown() {
        if (_closed) return;
        _closed = true;
        const auto active = std::move(_activeResponses);
        _activeResponses.clear();
        for (const auto& [id, pending] : active) pending->done->fail(shutDownText);
        _runtime->close([this] { QTimer::singleShot(0, this, [this] { finish(); }); });
    }

    // Once nothing touches the runtime any more.
    void finish() {
        _runtime.reset();  // frees the engine here, on its own thread
        _port.close();
        deleteLater();
        QThread::currentThread()->quit();
    }

    ReceivePort<WorkerMessage> _port;
    MainPort _mainPort;
    std::unique_ptr<KyJsRuntime> _runtime;
    std::map<int, std::shared_ptr<PendingMessage>> _activeResponses;  // channel requests by id
    int _isolateIdCounter = -1;
    bool _closed = false;
};
} // namespace

void runGuarded(const MainPort& mainPort, const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        const auto error = remoteErrorOf(std::current_exception());
        mainPort.send(WorkerError{error.error, error.stack});
    }
}

IsolateEntry makeIsolateHandler(std::unique_ptr<KyJsRuntime> runtime) {
    auto holder = std::make_shared<std::unique_ptr<KyJsRuntime>>(std::move(runtime));
    return [holder](MainPort mainPort) {
        auto* handler = new IsolateHandler(std::move(*holder), mainPort);
        mainPort.send(WorkerStarted{handler->port()});
    };
}

// --- IsolateMessager ---

IsolateMessager::IsolateMessager(RequestHandler requestHandler, Options options)
    : _receivePort([this](MainMessage message) { _receive(std::move(message)); },
                   QStringLiteral("IsolateMessager.initPort")),
      _requestHandler(std::move(requestHandler)), _options(std::move(options)), _started(std::make_shared<Completion>()) {}

IsolateMessager::~IsolateMessager() {
    shutdown();
    if (!_thread) return;
    // Never waited for here, on the window's thread: a worker told to stop ends within milliseconds,
    // one stuck outside scripts (a blocking system call) whenever that call returns. The thread is
    // deleted once it has ended; a running QThread cannot be.
    QThread* thread = _thread;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Ended, or ending, before the connection, or never started: its signal came and went or never
    // comes. The destructor lets a thread that is ending finish; a deletion it queued goes with it.
    if (!thread->isRunning()) delete thread;
}

QCoro::Task<std::unique_ptr<IsolateMessager>> IsolateMessager::spawn(IsolateEntry entry, RequestHandler requestHandler,
                                                                     Options options) {
    std::unique_ptr<IsolateMessager> messager(new IsolateMessager(std::move(requestHandler), options));
    messager->_startWorker(std::move(entry));
    auto starting = Completion::wait(messager->_started, options.callLimit,
                                     callTimeoutText(QStringLiteral("start"), options.callLimit));
    co_await std::move(starting);
    co_return std::move(messager);
}

void IsolateMessager::_startWorker(IsolateEntry entry) {
    _thread = new QThread;
    _thread->setObjectName(QStringLiteral("plugin worker"));
    _thread->setStackSize(workerStackSize);
    connect(_thread, &QThread::finished, this, &IsolateMessager::workerFinished);
    auto* anchor = new QObject;
    anchor->moveToThread(_thread);
    _thread->start();
    if (!_thread->isRunning()) {
        delete anchor;
        _receivePort.close();
        _started->fail(QStringLiteral("The plugin's worker thread could not start"));
        return;
    }
    QMetaObject::invokeMethod(
        anchor,
        [anchor, entry = std::move(entry), port = _receivePort.sendPort()] {
            runGuarded(port, [&] { entry(port); });
            anchor->deleteLater();
        },
        Qt::QueuedConnection);
}

QCoro::Task<MessageValue> IsolateMessager::call(QString fnName, std::vector<MessageValue> args) {
    if (_closed || !_sendPort)
        throw AppException(_closed ? shutDownText : QStringLiteral("The plugin's worker has not started"));
    const int id = _counter++;
    auto pending = std::make_shared<PendingMessage>();
    _pending.emplace(id, pending);
    _sendPort->send(CallMessage{id, fnName, std::move(args)});
    QPointer<IsolateMessager> self(this);
    std::exception_ptr failure;
    try {
        auto waiting = Completion::wait(pending->done, _options.callLimit, callTimeoutText(fnName, _options.callLimit));
        co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return pending->value;
    if (self) {
        _pending.erase(id);
        _logger.exception(QStringLiteral("call (%1): fnName=\"%2\"").arg(_counter).arg(fnName), exceptionText(failure));
        // Unanswered past every limit of its runs: the worker is held by a run that will not end.
        if (!pending->done->isSettled()) _giveUp(callTimeoutText(fnName, _options.callLimit), {});
    }
    std::rethrow_exception(failure);
}

void IsolateMessager::_receive(MainMessage message) {
    std::visit(Overloaded{
                   [this](WorkerStarted& started) {
                       if (_sendPort) return;
                       _sendPort = std::move(started.port);
                       _started->complete();
                   },
                   [this](CallReply& reply) { _onCallReply(std::move(reply)); },
                   [this](ChannelRequest& request) { _onChannelRequest(std::move(request)); },
                   [this](WorkerError& error) { _onWorkerError(error); },
               },
               message);
}

void IsolateMessager::_onCallReply(CallReply reply) {
    const auto found = _pending.find(reply.id);
    if (found == _pending.end()) {
        _logger.warn(QStringLiteral("The reply to call %1 came after its caller stopped waiting").arg(reply.id));
        return;
    }
    const auto pending = found->second;
    _pending.erase(found);
    pending->settle(std::move(reply.result));
}

void IsolateMessager::_onChannelRequest(ChannelRequest request) {
    if (!_sendPort) return;
    // Copies: the host function may end this messager's life (a plugin reloaded from its own call).
    const WorkerPort port = *_sendPort;
    const RequestHandler handler = _requestHandler;
    const int id = request.id;
    ChannelResult result;
    try {
        result = handler(std::move(request));
    } catch (...) {
        port.send(ChannelReply{id, handledResponse, MessageValue(remoteErrorOf(std::current_exception()))});
        return;
    }
    if (auto* value = std::get_if<Json>(&result)) {
        port.send(ChannelReply{id, handledResponse, MessageValue(std::move(*value))});
        return;
    }
    startWithoutWaiting(replyLater(port, id, std::move(std::get<QCoro::Task<Json>>(result))),
                        QStringLiteral("answering a channel request"));
}

void IsolateMessager::_onWorkerError(const WorkerError& error) {
    // The worker is in an unknown state: fail what waits on it and stop it, but keep the process.
    gLogger().exception(QStringLiteral("errorPort.handleError (propagte up)"), error.error, error.stack);
    _giveUp(error.error, error.stack);
}

void IsolateMessager::_giveUp(const QString& reason, const QString& stack) {
    const QString text = reason + QStringLiteral(", stackTrace: ") + stack;
    _errored = true;
    _started->fail(text);
    _failPending(text);
    shutdown();
    Q_EMIT errored(reason);  // last: a receiver may end this messager's life
}

void IsolateMessager::_failPending(const QString& text) {
    const auto pending = std::move(_pending);
    _pending.clear();
    for (const auto& [id, call] : pending) call->done->fail(text);
}

void IsolateMessager::shutdown() {
    if (_closed) return;
    _closed = true;
    if (_options.stop) _options.stop->store(true);
    _started->fail(shutDownText);
    _failPending(shutDownText);
    if (_sendPort)
        _sendPort->send(ShutdownMessage{});
    else if (_thread)
        _thread->quit();  // not started yet: nothing on the worker to tell
    _receivePort.close();
}

// --- DartJsProxy ---

namespace {
RequestHandler requestHandlerFor(std::weak_ptr<DartJsProxy> proxy) {
    return [proxy](ChannelRequest request) -> ChannelResult {
        const auto alive = proxy.lock();
        if (!alive) throw AppException(QStringLiteral("The plugin is gone"));
        return alive->handleIsolateRequest(std::move(request));
    };
}

IsolateMessager::Options messagerOptions(const PluginLimits& limits, std::shared_ptr<std::atomic_bool> stop) {
    IsolateMessager::Options options;
    options.callLimit = limits.timeLimit + limits.watchdogMargin;
    options.stop = std::move(stop);
    return options;
}

int nextProxySerial = 0;
} // namespace

std::shared_ptr<DartJsProxy> DartJsProxy::self(const QString& pluginId, PluginLimits limits) {
    return std::shared_ptr<DartJsProxy>(new DartJsProxy(pluginId, limits));
}

DartJsProxy::DartJsProxy(const QString& pluginId, PluginLimits limits)
    : _runtime(std::make_unique<KyJsRuntime>(pluginId, limits.timeLimit, limits.memoryLimit)), _limits(limits),
      _serial(++nextProxySerial) {}

DartJsProxy::~DartJsProxy() = default;

IsolateMessager& DartJsProxy::started() {
    if (_closed) throw AppException(shutDownText);
    if (!_messager) throw AppException(QStringLiteral("The plugin's worker has not started"));
    return *_messager;
}

QCoro::Task<> DartJsProxy::initAsync(KyJsRuntime::JsLibs jsLibs, QStringList permissions) {
    const auto keep = shared_from_this();
    if (_closed) throw AppException(shutDownText);
    if (!_runtime) throw AppException(QStringLiteral("The plugin's worker is already started"));
    _runtime->setPermissions(permissions);  // before the worker owns the runtime
    const auto options = messagerOptions(_limits, _runtime->stopFlag());
    auto spawning = IsolateMessager::spawn(makeIsolateHandler(std::move(_runtime)), requestHandlerFor(keep), options);
    auto messager = co_await std::move(spawning);
    if (_closed) throw AppException(shutDownText);  // shut down while it started: `messager` stops it
    _messager = std::move(messager);
    auto initializing = _messager->call(QStringLiteral("initAsync"), argsOf(libsMessage(jsLibs)));
    co_await std::move(initializing);
}

QCoro::Task<bool> DartJsProxy::loadPlugin(QString path) {
    const auto keep = shared_from_this();
    auto calling = started().call(QStringLiteral("loadPlugin"), argsOf(jsonText(path)));
    const MessageValue result = co_await std::move(calling);
    const Json& loaded = result.jsonOrThrow(QStringLiteral("loadPlugin"));
    co_return loaded.is_boolean() && loaded.get<bool>();
}

QCoro::Task<Json> DartJsProxy::runCodeInAsyncFunc(QString code) {
    const auto keep = shared_from_this();
    auto calling = started().call(QStringLiteral("runCodeInAsyncFunc"), argsOf(jsonText(code)));
    const MessageValue result = co_await std::move(calling);
    // Code that does not parse answers the engine's error object: a failure for the caller.
    co_return result.jsonOrThrow(QStringLiteral("runCodeInAsyncFunc"));
}

QCoro::Task<> DartJsProxy::onMessage(QString channel, ChannelFunction handler) {
    const auto keep = shared_from_this();
    _handlers.insert_or_assign(channel, std::move(handler));
    auto calling = started().call(QStringLiteral("onMessage"), argsOf(jsonText(channel)));
    co_await std::move(calling);
}

ChannelResult DartJsProxy::handleIsolateRequest(ChannelRequest request) {
    const auto found = _handlers.find(request.channel);
    if (found == _handlers.end())
        throw AppException(QStringLiteral("No host function for the channel \"%1\"").arg(request.channel));
    return invokeChannel(found->second, std::move(request.arg));
}

void DartJsProxy::shutdown() {
    _closed = true;
    if (_messager) _messager->shutdown();
}

bool DartJsProxy::isErrored() const { return _messager && _messager->isErrored(); }
