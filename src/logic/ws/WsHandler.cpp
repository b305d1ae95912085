/*
 * Runs one side of a LAN file sync as a queue of protocol messages over one current channel.
 * startServer with _onConnection, or connect, produces a channel that _setChannel installs; sync,
 * download and clean then fill transactionQueue through _startMode. _executeNextTransaction works
 * through the queue: local steps run on the spot, while a step that needs an answer is sent and
 * parks the run in _awaiting until _answered resumes it. _endRun resets the shared state and
 * raises _run, by which a coroutine that was suspended meanwhile notices that its run is over.
 */
#include "logic/ws/WsHandler.h"

#include "logic/Completion.h"
#include "logic/Exception.h"
#include "logic/Item.h"
#include "logic/async.h"
#include "logic/files.h"
#include "logic/fs/filesHighLevel.h"
#include "logic/lang/Lang.h"
#include "logic/ws/FileDTO.h"
#include "logic/ws/FileReceiver.h"
#include "logic/ws/WsChannel.h"
#include "logic/ws/partnerText.h"
#include "logic/ws/wsErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <utility>

namespace {
// The order matters: playlists come last, so _diff has handled the songs before it may ask the
// user about a playlist conflict.
const QList<QString>& kinds() {
    static const QList<QString> k{syncKind::mp3, syncKind::m4a, syncKind::m3u};
    return k;
}


bool sameIpv4(const QHostAddress& peer, const QString& chosen) {
    bool peerOk = false, chosenOk = false;
    // A v4-mapped IPv6 peer address counts as its IPv4 form.
    const quint32 a = peer.toIPv4Address(&peerOk);
    // Both sides must convert to IPv4: a malformed `chosen`, or a peer with an ordinary IPv6
    // address, gives false rather than a match on 0.
    const quint32 b = QHostAddress(chosen).toIPv4Address(&chosenOk);
    return peerOk && chosenOk && a == b;
}

QString readyStateName(int state) { return QString::number(state); }
} // namespace

WsHandler::WsHandler(QString ip_, FolderLookup getMusicDir_, Handler closeHandler_, Handler connectHandler_,
                     FolderLookup getPlaylistsDir_, Interrupt interruptCallback_, Notify notifyUiCallback_,
                     ChosenIp getChosenIp_, QObject* parent)
    : QObject(parent), ip(std::move(ip_)), getMusicDir(std::move(getMusicDir_)),
      getPlaylistsDir(std::move(getPlaylistsDir_)), notifyUiCallback(std::move(notifyUiCallback_)),
      interruptCallback(std::move(interruptCallback_)), connectHandler(std::move(connectHandler_)),
      closeHandler(std::move(closeHandler_)), getChosenIp(std::move(getChosenIp_)) {
    for (const QString& kind : kinds()) fileLists.insert(kind, {});
}

WsHandler::~WsHandler() {
    // The channel's last signals must not reach a handler half gone.
    if (currChannel) disconnect(currChannel, nullptr, this, nullptr);
}

void WsHandler::setFileCap(qint64 cap) {
    _fileCap = cap;
    if (currChannel) currChannel->setFileCap(cap);
}

void WsHandler::_setRole(const QString& role) {
    name = role;
    logger = Logger(role == QLatin1String("Server") ? QStringLiteral(" 🎯 WS [Server]:") : QStringLiteral(" 🔎 WS [Client]:"));
}

// ---- Server and connections ----

QCoro::Task<> WsHandler::startServer() {
    _setRole(QStringLiteral("Server"));
    QHostAddress address;
    if (!address.setAddress(ip)) throw AppException(QStringLiteral("Not an IP address: \"") + ip + QLatin1Char('"'));
    // The old server goes first; if listen then fails, `server` stays null and serverPort() gives
    // -1.
    if (server) {
        server->close();
        server->deleteLater();
        server = nullptr;
    }
    // Port 0: the system picks a free port in the same bind, so no other program can take it first.
    auto* listening = new QTcpServer(this);
    if (!listening->listen(address, 0)) {
        const QString error = listening->errorString();
        delete listening;
        throw AppException(error);
    }
    // Assigned before newConnection is connected, because _onConnection reads `server`.
    server = listening;
    QObject::connect(listening, &QTcpServer::newConnection, this, &WsHandler::_onConnection);
    QObject::connect(listening, &QTcpServer::acceptError, this, [this, listening](QAbstractSocket::SocketError) {
        logger.error(QStringLiteral("socketsServer error: ") + listening->errorString());
    });
    logger.trace(QStringLiteral("Serving at tcp server://") + listening->serverAddress().toString() + QLatin1Char(':') +
                 QString::number(listening->serverPort()));
    co_return;
}

int WsHandler::serverPort() const { return server ? int(server->serverPort()) : -1; }

QCoro::Task<> WsHandler::stopServer() {
    logger.log(QStringLiteral("Stopping server"));
    if (server) {
        server->close();
        server->deleteLater();
        server = nullptr;
        logger.log(QStringLiteral("socketsServer done"));
    }
    co_return;
}

void WsHandler::_onConnection() {
    // One signal may stand for several waiting sockets. `server` is tested again on each turn
    // because connectHandler may have stopped it.
    while (server && server->hasPendingConnections()) {
        QTcpSocket* socket = server->nextPendingConnection();
        // Without a chosen address, or while a channel is open, the socket is refused. Of two
        // sockets waiting from the chosen partner, the first becomes the channel and the second is
        // aborted while that channel lasts.
        const std::optional<QString> chosen = getChosenIp ? getChosenIp() : std::nullopt;
        if (isConnectionOpenOrConnecting() || !chosen || !sameIpv4(socket->peerAddress(), *chosen)) {
            logger.warn(QStringLiteral("Refused a connection from ") + socket->peerAddress().toString());
            socket->abort();
            socket->deleteLater();
            continue;
        }
        _setChannel(new WsChannel(socket, ws::Role::server, this));
        logger.trace(QStringLiteral("Connection established"));
        if (connectHandler) connectHandler();
    }
}

QCoro::Task<bool> WsHandler::connect(QString partnerIp, int port) {
    _setRole(QStringLiteral("Client"));
    logger.trace(QStringLiteral("Connecting to ") + partnerIp + QLatin1Char(':') + QString::number(port));
    // The handler may be deleted during the wait below; past that point members are touched only
    // after testing `self`.
    QPointer<WsHandler> self(this);
    // Unowned while connecting: it outlives a handler that goes meanwhile, and goes itself later.
    std::unique_ptr<QTcpSocket, void (*)(QTcpSocket*)> socket(new QTcpSocket, [](QTcpSocket* s) { s->deleteLater(); });
    try {
        // Bound to our own address, so that the partner's accept rule sees the address we announce.
        if (!socket->bind(QHostAddress(ip), 0)) throw AppException(socket->errorString());
        auto connected = std::make_shared<Completion>();
        QTcpSocket* raw = socket.get();
        QObject::connect(raw, &QTcpSocket::connected, raw, [connected] { connected->complete(); });
        QObject::connect(raw, &QAbstractSocket::errorOccurred, raw,
                         [connected, raw](QAbstractSocket::SocketError) { connected->fail(raw->errorString()); });
        socket->connectToHost(QHostAddress(partnerIp), quint16(port));
        auto wait = Completion::wait(connected);
        co_await std::move(wait);
        // From here on, socket errors are the channel's business; the lambdas would otherwise
        // still report to a finished Completion.
        QObject::disconnect(raw, nullptr, raw, nullptr);
    } catch (const AppException& e) {
        if (self) logger.error(QStringLiteral("Exception connecting to server: SocketException (") + e.text() + QLatin1Char(')'));
        co_return false;
    } catch (const std::exception& e) {
        if (self) logger.error(QStringLiteral("Unexpected exception in connect(): ") + QString::fromUtf8(e.what()));
        co_return false;
    }
    if (!self) co_return false;
    _setChannel(new WsChannel(socket.release(), ws::Role::client, this));
    logger.trace(QStringLiteral("Connection established"));
    if (connectHandler) connectHandler();
    co_return true;
}

void WsHandler::_setChannel(WsChannel* channel) {
    if (WsChannel* old = currChannel) {
        // The handler stops listening to the old channel before closing it, as that end says
        // nothing about the new connection.
        disconnect(old, nullptr, this, nullptr);
        if (old->isOpenOrConnecting()) {
            // An open channel lives on until `done`, so that its closing can finish; a closed one
            // is released without that wait.
            QObject::connect(old, &WsChannel::done, old, &QObject::deleteLater);
            startWithoutWaiting(old->close(), QStringLiteral("closing the replaced channel"), logger);
        } else {
            old->deleteLater();
        }
    }
    currChannel = channel;
    channel->setFileCap(_fileCap);
    _outbox = new WsOutbox(channel->webSocket, channel);
    QObject::connect(_outbox, &WsOutbox::failed, this, [this, channel](const QString& why) {
        logger.error(QStringLiteral("Exception in _send(): ") + why);
        // No answer can come to what was not sent: the channel ends, and the run with it.
        channel->webSocket->fail(why);
    });
    _closeHandled = false;
    _listen();
}

void WsHandler::_listen() {
    WsChannel* channel = currChannel;
    _endRun(); // a new connection never inherits steps
    // The channel is captured so that a handler can tell a late signal of a replaced one from the
    // current.
    QObject::connect(channel, &WsChannel::headerReceived, this, [this, channel](const Json& h) { _onHeader(channel, h); });
    QObject::connect(channel, &WsChannel::messageReceived, this,
                     [this, channel](const Message& m) { _listenHandler(channel, m); });
    QObject::connect(channel, &WsChannel::messageDropped, this, [this](const QString& reason) {
        logger.warn(QStringLiteral("Dropped a message that cannot be decoded: ") + reason);
    });
    QObject::connect(channel, &WsChannel::errorOccurred, this, [this, channel](const QString& e) { _onErrorHandler(channel, e); });
    QObject::connect(channel, &WsChannel::done, this, [this, channel] { _onDoneHandler(channel); });
}

void WsHandler::_onDoneHandler(WsChannel* channel) {
    if (channel != currChannel || _closeHandled) return;
    logger.trace(QStringLiteral("Stream done"));
    const auto code = channel->webSocket->closeCode();
    logger.log(QStringLiteral("readyState=") + readyStateName(channel->webSocket->readyState()) +
               QStringLiteral(", closeCode=") + (code ? QString::number(*code) : QStringLiteral("null")));
    if (channel->isOpenOrConnecting()) startWithoutWaiting(channel->close(), QStringLiteral("_onDoneHandler"), logger);
    if (_outbox) _outbox->clear();
    _endRun();
    // Set before closeHandler runs: that callback may install a new channel, and setting the flag
    // afterwards would mark the new one as already closed.
    _closeHandled = true;
    if (closeHandler) closeHandler();
}

void WsHandler::_onErrorHandler(WsChannel* channel, const QString& error) {
    if (channel != currChannel) return;
    logger.error(QStringLiteral("Error in stream: ") + error);
    // A file cut off or refused by the channel's limit is not written; a temporary file goes
    // with the receiver.
    if (_receiver || _awaiting == Awaiting::file) _addError(lang().File_system_error + QStringLiteral(": ") + partnerText(_awaitedName));
    if (_outbox) _outbox->clear();
    // Comes after the report above, since it clears _awaitedName, _awaiting and _receiver.
    // closeHandler is not called here; that follows from the channel's `done`.
    _endRun();
    if (channel->isOpenOrConnecting()) startWithoutWaiting(channel->close(), QStringLiteral("_onErrorHandler"), logger);
}

QCoro::Task<> WsHandler::closeCurrChannel() {
    if (!currChannel) co_return;
    QPointer<WsHandler> self(this);
    auto closing = currChannel->close();
    co_await std::move(closing);
    if (self) logger.trace(QStringLiteral("Currrent channel closed"));
}

bool WsHandler::isConnectionOpenOrConnecting() const { return currChannel && currChannel->isOpenOrConnecting(); }

// ---- Modes ----

void WsHandler::sync() {
    // startSyncing opens the run, the three lists are asked for, diff cuts them down to the files
    // to fetch and downloadFiles queues the requests. The last step passes a list of further steps
    // to the partner, after this side's own downloads are through.
    _startMode("sync", {startSyncMsg(), getMp3Msg(), getM4aMsg(), getM3uMsg(), typeOnlyMsg(wsType::diff),
                        typeOnlyMsg(wsType::downloadFiles),
                        passTransactionsMsg(syncPriority::none, _messagesAsBytes(passedSyncSteps()))},
               false);
}

void WsHandler::download() {
    // One direction only: the same start as sync(), but the run ends with endSyncing instead of
    // passing steps to the partner.
    _startMode("download", {startSyncMsg(), getMp3Msg(), getM4aMsg(), getM3uMsg(), typeOnlyMsg(wsType::diff),
                            typeOnlyMsg(wsType::downloadFiles), endSyncMsg()},
               false);
}

void WsHandler::clean() {
    // setPriority has to follow startSyncing, which resets the priority to none. The final `true`
    // marks the run as a Clean run, without which _executeNextTransaction refuses the clean steps.
    _startMode("clean", {startSyncMsg(), setPriorityMsg(syncPriority::self), getMp3Msg(), getM4aMsg(), getM3uMsg(),
                         typeOnlyMsg(wsType::cleanDiff), typeOnlyMsg(wsType::cleanFiles), endSyncMsg()},
               true);
}

void WsHandler::_startMode(const char* mode, std::deque<Message> steps, bool isClean) {
    if (!isConnectionOpenOrConnecting()) {
        logger.warn(QLatin1String(mode) + QStringLiteral("(): no channel"));
        return;
    }
    // Two runs at once would take each other's answers.
    if (_part != Part::idle || _busy) {
        logger.warn(QLatin1String(mode) + QStringLiteral("(): a run is under way"));
        return;
    }
    // Must precede the assignments below, as it clears the queue, _part and _cleanRun. The new
    // _run number also makes a coroutine left from an earlier run stop.
    _endRun();
    transactionQueue = std::move(steps);
    _part = Part::starter;
    _cleanRun = isClean;
    _next();
}

// Returns the run state to idle but keeps fileLists and priority; clearing _arrived is what stops
// _diff and _cleanDiff from using the old lists again. Raising _run lets coroutines that are
// suspended in a co_await see that they belong to a finished run. The channel and the outbox are
// not touched.
void WsHandler::_endRun() {
    transactionQueue.clear();
    _awaiting = Awaiting::nothing;
    _awaitedName.clear();
    _part = Part::idle;
    _busy = false;
    _cleanRun = false;
    ++_run;
    _arrived.clear();
    _cleanSelected.clear();
    _receiver.reset();
    _skippingFile = false;
    isSyncing = false;
}

void WsHandler::_next() { startWithoutWaiting(_executeNextTransaction(), QStringLiteral("_executeNextTransaction"), logger); }

void WsHandler::_answered() {
    // Cleared first, because the queue loop runs just while nothing is awaited.
    _awaiting = Awaiting::nothing;
    _awaitedName.clear();
    _next();
}

// Works through the queue until a step has to wait for the partner. Local steps `continue`;
// network steps set their state, send and return, and the answer leads back here through
// _answered.
QCoro::Task<> WsHandler::_executeNextTransaction() {
    // A step waiting for the user goes on by itself.
    if (_busy) co_return;
    QPointer<WsHandler> self(this);
    const quint64 run = _run;
    while (!transactionQueue.empty() && _awaiting == Awaiting::nothing) {
        logger.trace(QStringLiteral("Transactions amount: ") + QString::number(transactionQueue.size()));
        // Taken out before it is acted on, since a step may empty the queue through _endRun or
        // push requests to its front.
        Message step = std::move(transactionQueue.front());
        transactionQueue.pop_front();
        const std::string type = step.type();
        if (type == wsType::startSyncing) {
            isSyncing = true;
            priority = syncPriority::none;
            _notify(SyncNotify::start);
            // Set before _send, which calls _endRun when the channel is closed; the other way
            // round, the run would wait for an answer that cannot come.
            _awaiting = Awaiting::ackStart;
            _send(step);
            co_return;
        }
        if (type == wsType::setPriority || type == wsType::cleanDiff || type == wsType::cleanFiles) {
            // Only this side's own Clean run may select and delete its files.
            if (!_cleanRun) {
                logger.error(QStringLiteral("Step refused outside a Clean run: ") + QString::fromStdString(type));
                continue;
            }
        }
        if (type == wsType::setPriority) {
            priority = syncPriority::received(textAt(step.header, "priority").value_or(syncPriority::none));
            continue;
        }
        if (type == wsType::diff || type == wsType::cleanDiff || type == wsType::cleanFiles) {
            // Blocks another pass through the queue and a new mode while the step is suspended in
            // a co_await, for instance on the user's answer.
            _busy = true;
            try {
                if (type == wsType::cleanFiles) {
                    _notify(SyncNotify::setText, lang().Cleaning_files);
                    for (const QString& kind : {syncKind::m3u, syncKind::m4a, syncKind::mp3}) {
                        // Until _cleanDiff has replaced it, fileLists holds the partner's list,
                        // not files to delete; a kind it could not select is passed over.
                        if (!_cleanSelected.contains(kind)) continue;
                        auto cleaning = _cleanFilesAsync(fileLists.value(kind));
                        co_await std::move(cleaning);
                        if (!self || run != _run) co_return;
                    }
                } else {
                    auto computing = type == wsType::diff ? _diff() : _cleanDiff();
                    co_await std::move(computing);
                }
            } catch (const std::exception& e) {
                if (self) logger.exception(QString::fromStdString(type), QString::fromUtf8(e.what()));
            }
            // When the run has changed, _busy belongs to the newer run and must be left alone.
            if (!self || run != _run) co_return;
            _busy = false;
            continue;
        }
        if (type == wsType::downloadFiles) {
            QStringList lists;
            for (const QString& kind : kinds()) lists.append(kind + QStringLiteral(": ") + fileLists.value(kind).toString());
            logger.trace(QStringLiteral("fileLists: ") + lists.join(QStringLiteral("; ")));
            // The step is swapped for one requestFile per listed file, placed ahead of what is
            // still queued.
            _prependFileListsToTransacitonQueue();
            continue;
        }
        if (type == wsType::requestFile) {
            const QString progress = textAt(step.header, "progress").value_or(QString());
            _notify(SyncNotify::setText, lang().Downloading_files);
            _updateProgress(progress);
            _awaiting = Awaiting::file;
            _awaitedName = textAt(step.header, "filename").value_or(QString());
            _send(step);
            co_return;
        }
        if (type == wsType::passTransactions) {
            step.header["priority"] = syncPriority::passed(priority).toStdString();
            // _part stays off idle, so _startMode refuses a new run while the partner works
            // through the steps. Nothing is awaited here, and a _send on a closed channel resets
            // _part to idle.
            _part = Part::passedOn;
            _send(step);
            co_return;
        }
        if (type == wsType::endSyncing) {
            // Ends the run before the message goes out: _part is idle again, so a new mode may
            // start, and _awaiting has to be set afterwards because _endRun clears it.
            _endRun();
            _notify(SyncNotify::finish);
            _awaiting = Awaiting::ack;
            _send(step);
            co_return;
        }
        if (type == wsType::getFileList) {
            _awaiting = Awaiting::fileList;
            _awaitedName = textAt(step.header, "target").value_or(QString());
            _send(step);
            co_return;
        }
        logger.error(QStringLiteral("Unknown step skipped: ") + jsonText(step.header));
    }
}

// Turns each partner list in fileLists into the files to request; an emptied list makes
// downloadFiles request nothing of that kind, while the other kinds go on.
QCoro::Task<> WsHandler::_diff() {
    QPointer<WsHandler> self(this);
    const quint64 run = _run;
    for (const QString& kind : kinds()) {
        // Only a list of this run may decide what is fetched.
        if (!_arrived.contains(kind)) {
            logger.warn(QStringLiteral("Diff: no ") + kind + QStringLiteral(" list of the partner in this run"));
            _addError(lang().Unable_to_read_directory + QStringLiteral(": ") + kind);
            fileLists[kind] = {};
            continue;
        }
        const FileInfoList partner = fileLists.value(kind);
        if (partner.list.isEmpty()) continue;
        FileInfoList own;
        try {
            own = _fetchFileInfoList(kind);
        } catch (const FetchDirectoryFilesException& e) {
            logger.exception(QStringLiteral("Diff"), e.text());
            _addError(wsError::text(QLatin1String(wsError::fetchDirectoryFiles)) + QStringLiteral(": ") + kind);
            fileLists[kind] = {};
            continue;
        } catch (const std::exception& e) {
            logger.exception(QStringLiteral("Diff"), QString::fromUtf8(e.what()));
            _addError(wsError::text(QLatin1String(wsError::undefined)));
            fileLists[kind] = {};
            continue;
        }
        if (kind == syncKind::m3u) {
            // The user is asked just when no priority is set and the playlists conflict. Without
            // an interruptCallback the answer stays none.
            if (priority == syncPriority::none && checkPlaylistsConfilcts(partner, own, logger)) {
                QString answer = syncPriority::none;
                if (interruptCallback) {
                    auto asking = interruptCallback(QStringLiteral("playlists_conflict"));
                    answer = co_await std::move(asking);
                }
                // The wait for the user can outlast the handler or the run, so both are tested
                // before members are used.
                if (!self || run != _run) co_return;
                priority = syncPriority::received(answer);
            }
            logger.trace(QStringLiteral("SyncPriority: ") + priority);
        }
        // Songs are compared with the priority as it stood at their turn; an answer given for m3u,
        // the last kind, does not reach back to them.
        fileLists[kind] = downloadDifference(kind, partner, own, priority);
    }
}

// The counterpart of _diff for a Clean run: fileLists goes from the partner's list to the own
// files picked for deletion. A kind enters _cleanSelected after both reading and comparing
// succeeded, so a failure leaves it out of the deletion.
QCoro::Task<> WsHandler::_cleanDiff() {
    for (const QString& kind : kinds()) {
        // Deleting on a list that did not arrive now would delete on a stale or empty one.
        if (!_arrived.contains(kind)) {
            logger.warn(QStringLiteral("Clean diff: no ") + kind + QStringLiteral(" list of the partner in this run"));
            _addError(lang().Unable_to_read_directory + QStringLiteral(": ") + kind);
            fileLists[kind] = {};
            continue;
        }
        try {
            const FileInfoList own = _fetchFileInfoList(kind);
            fileLists[kind] = cleanDifference(own, fileLists.value(kind));
            _cleanSelected.insert(kind);
        } catch (const FetchDirectoryFilesException& e) {
            logger.exception(QStringLiteral("Clean diff"), e.text());
            _addError(wsError::text(QLatin1String(wsError::fetchDirectoryFiles)) + QStringLiteral(": ") + kind);
            fileLists[kind] = {};
        } catch (const std::exception& e) {
            logger.exception(QStringLiteral("Clean diff"), QString::fromUtf8(e.what()));
            _addError(wsError::text(QLatin1String(wsError::undefined)));
            fileLists[kind] = {};
        }
    }
    co_return;
}

QCoro::Task<> WsHandler::_cleanFilesAsync(FileInfoList list) {
    if (list.list.isEmpty()) co_return;
    // The caller passes files of one kind, so the first name gives the folder for the whole list.
    const QString dir = _getDirpathForFilename(list.list.first().filename);
    // An empty folder path would make the names relative to the working directory.
    if (dir.isEmpty()) {
        logger.error(QStringLiteral("No folder to clean"));
        co_return;
    }
    QStringList paths;
    for (const FileInfo& info : list.list) paths.append(QDir(dir).filePath(info.filename));
    logger.trace(QStringLiteral("Deleting files: ") + paths.join(QStringLiteral(", ")));
    // The desktop trash keeps a way back; where there is none, the file is deleted.
    QStringList notTrashed;
    for (const QString& path : paths)
        if (!QFile::moveToTrash(path)) notTrashed.append(path);
    // The permanent delete gets just the files the trash refused, for example one of three if two
    // were moved.
    if (notTrashed.isEmpty()) co_return;
    auto deleting = deleteFilesAsync(notTrashed);
    co_await std::move(deleting);
}

// Numbers run down while steps are pushed to the front, so files are requested in the reverse of
// listing order with rising progress. With mp3 files a, b and playlist p the total is 3: a gets 3,
// b gets 2, p gets 1, and the queue starts p, b, a. The steps queued before follow behind.
void WsHandler::_prependFileListsToTransacitonQueue() {
    int total = 0;
    for (const QString& kind : kinds()) total += int(fileLists.value(kind).list.size());
    int counter = total;
    for (const QString& kind : kinds()) {
        for (const FileInfo& info : fileLists.value(kind).list) {
            Message step = requestFileMsg(info.filename, counter, total);
            if (Logger::isLogTrace()) logger.trace(QStringLiteral("Adding: ") + step.toString());
            transactionQueue.push_front(std::move(step));
            --counter;
        }
    }
}

// ---- Sending and reports ----

void WsHandler::_send(const Message& message) {
    logger.trace(QStringLiteral("_send() - msg: ") + message.toString());
    // Without an open channel the run is ended rather than an exception thrown, so the queue loop
    // sets _awaiting and _part beforehand and lets _send reset them.
    if (!_outbox || !isConnectionOpenOrConnecting()) {
        logger.error(QStringLiteral("Exception in _send(): WebSocket is not open"));
        // No answer can come: the run does not wait for one.
        _endRun();
        return;
    }
    _outbox->send(message.toBytes());
}

// Takes no type: what goes out is a bare ack.
void WsHandler::_sendType() { _send(typeOnlyMsg(wsType::ack)); }

void WsHandler::sendPing() { _send(typeOnlyMsg(wsType::ping)); }

void WsHandler::_notify(SyncNotify kind, const std::optional<QString>& text) {
    if (notifyUiCallback) notifyUiCallback(UiNotification{kind, text});
}

void WsHandler::_updateProgress(const QString& progress) { _notify(SyncNotify::setProgress, progress); }

void WsHandler::_addError(const QString& line) { _notify(SyncNotify::addError, line); }

// Reports a fault of the partner under the undefined error's text. `what` goes in as given,
// whereas _errorLine passes the partner's strings through partnerText itself.
void WsHandler::_addPartnerFault(const QString& what) {
    _addError(QLatin1Char('(') + lang().Error_from_partner + QStringLiteral(") ") +
              wsError::text(QLatin1String(wsError::undefined)) + QStringLiteral(": ") + what);
}

QString WsHandler::_errorLine(const QString& name, const std::optional<QString>& message) {
    QString line = QLatin1Char('(') + lang().Error_from_partner + QStringLiteral(") ") + wsError::text(partnerText(name));
    if (wsError::carriesMessage(name) && message) line += QStringLiteral(": ") + partnerText(*message);
    return line;
}

// ---- Folders ----

SyncFolders WsHandler::_folders() const {
    // Without an existing music folder nothing is listed, sent or written; playlists live in it.
    const QString music = getMusicDir ? getMusicDir() : QString();
    // Checked on each call, so a folder that vanished or was changed during a run counts from the
    // next use.
    if (music.isEmpty() || !QFileInfo(music).isDir()) return {};
    const QString playlists = getPlaylistsDir ? getPlaylistsDir() : QString();
    return {music, !playlists.isEmpty() && QFileInfo(playlists).isDir() ? playlists : QString()};
}

QString WsHandler::_getDirpathForFilename(const QString& filename) const {
    return getDirpathForFilename(filename, _folders());
}

QString WsHandler::_getDirpathForExtension(const QString& extension) const {
    return getDirpathForExtension(extension, _folders());
}

FileInfoList WsHandler::_fetchFileInfoList(const QString& extension) const {
    // Reads this side's folder anew; a FetchDirectoryFilesException passes through to _diff and
    // _cleanDiff, which catch it per kind.
    return fetchFileInfoList(extension, _folders());
}

QByteArray WsHandler::_messagesAsBytes(const QList<Message>& messages) const { return messagesAsBytes(messages); }
