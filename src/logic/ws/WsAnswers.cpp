/*
 * Reacts to what the partner sends, as the run's state allows. _onHeader sees a FILE before its
 * body and routes the content into a receiver; _listenHandler takes each whole message and _handle
 * picks the handler by type. _part tells whose run is under way, _awaiting which answer it waits
 * for, and _busy that work is still going on; handlers check these first and drop what does not
 * fit. An accepted answer, even a bad one, ends in _answered so that the run goes on, while
 * requests are answered with a message or an error.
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

// The answers to a partner's messages: headers, the run's steps, file lists and files.

namespace {
// The same keys with the same values, in any order.
bool sameHeader(const Json& got, const Json& expected) {
    // Equal sizes plus every expected key found means the key sets are equal. A header with one
    // extra key, two against one, is refused here.
    if (!got.is_object() || got.size() != expected.size()) return false;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const auto found = got.find(it.key());
        if (found == got.end() || *found != it.value()) return false;
    }
    return true;
}
} // namespace

void WsHandler::_onHeader(WsChannel* channel, const Json& header) {
    // Bodies of other types are left to the channel, which gathers them and hands them over with
    // the message.
    if (channel != currChannel || Message::typeOf(header) != wsType::file) return;
    // The body goes straight to its file, or nowhere: it is never held whole.
    if (_awaiting == Awaiting::file && !_receiver) {
        // The receiver gets the name that was asked for, so that finish() can tell a file sent
        // under another name.
        _receiver = std::make_unique<FileReceiver>(_awaitedName, _folders(), _fileCap);
        // Looks up _receiver for each part instead of holding it, so parts that come after it was
        // reset go nowhere.
        channel->streamBody([this](QByteArrayView part) {
            if (_receiver) _receiver->feed(part);
        });
        return;
    }
    logger.warn(QStringLiteral("FILE dropped: no file was requested"));
    // Tells _onFile that the end of this message has been dealt with, so it neither warns again
    // nor counts it as an answer.
    _skippingFile = true;
    // An empty sink still matters: without one the channel would collect the whole body in memory.
    channel->streamBody([](QByteArrayView) {});
}

void WsHandler::_listenHandler(WsChannel* channel, const Message& message) {
    // A channel that has since been replaced may still deliver; its messages must not touch the
    // current run.
    if (channel != currChannel) return;
    try {
        // Exceptions end here because Qt does not carry them through signal delivery. One message
        // that fails is logged and the next is handled as usual.
        _handle(message);
    } catch (const std::exception& e) {
        logger.exception(QStringLiteral("_listenHandler"), QString::fromUtf8(e.what()));
    }
}

void WsHandler::_handle(const Message& message) {
    const std::string type = message.type();
    if (type == wsType::startSyncing) return _onStartSyncing(message);
    if (type == wsType::endSyncing) return _onEndSyncing();
    if (type == wsType::passTransactions) return _onPassTransactions(message);
    if (type == wsType::getFileList) return _onGetFileList(message);
    if (type == wsType::fileList) return _onFileList(message);
    if (type == wsType::requestFile) return _onRequestFile(message);
    if (type == wsType::file) return _onFile();
    if (type == wsType::error) return _onError(message);
    if (type == wsType::ping) return sendPing();
    if (type == wsType::ackStartSyncing) {
        // Both conditions are needed: the side that started the run must also still be waiting for
        // this very answer.
        if (_part != Part::starter || _awaiting != Awaiting::ackStart) {
            logger.warn(QStringLiteral("ACK_START_SYNCING dropped: none is awaited"));
            return;
        }
        logger.log(QStringLiteral("ACK_START_SYNCING.version=") + jsonText(message.header.value("version", Json())));
        return _answered();
    }
    if (type == wsType::ack) {
        if (_awaiting != Awaiting::ack) {
            logger.warn(QStringLiteral("ACK dropped: none is awaited"));
            return;
        }
        // Unlike the other answers, an ACK just clears the wait and does not go through _answered.
        _awaiting = Awaiting::nothing;
        return;
    }
    logger.warn(QStringLiteral("Ignored a message: ") + message.toString());
}

void WsHandler::_onStartSyncing(const Message& message) {
    // Decides a simultaneous start. Each side has sent START_SYNCING and waits for the ACK. The
    // client gives way and acknowledges the partner's run; the server, being a starter too, falls
    // through to the last warning, keeps its run and receives that ACK. Without the role test both
    // would give way or both would wait.
    const bool ownRunWaitsForAck = _part == Part::starter && _awaiting == Awaiting::ackStart;
    const bool isClient = currChannel && currChannel->webSocket->role() == ws::Role::client;
    // Both sides started at once: the server's run goes first.
    if (ownRunWaitsForAck && isClient) {
        logger.warn(QStringLiteral("START_SYNCING while our run waits for ACK_START_SYNCING: our steps are dropped, the partner's run goes first"));
        return _acceptStart(message);
    }
    // A repeated START_SYNCING before any steps were passed simply begins the partner's run
    // afresh.
    if ((_part == Part::idle || _part == Part::partnerStarted) && !_busy) return _acceptStart(message);
    logger.warn(QStringLiteral("START_SYNCING ignored: our run is under way"));
}

void WsHandler::_acceptStart(const Message& message) {
    logger.log(QStringLiteral("START_SYNCING.version=") + jsonText(message.header.value("version", Json())));
    // The old run is ended first, since the fields set below already belong to the new one.
    _endRun();
    _part = Part::partnerStarted;
    isSyncing = true;
    priority = syncPriority::none;
    _notify(SyncNotify::start);
    // Sent last: the partner may pass its steps as soon as it has this, and _onPassTransactions
    // demands that _part is partnerStarted.
    _send(ackStartSyncMsg());
}

void WsHandler::_onEndSyncing() {
    // Idle or serving: the partner's run ends here. Our own run ends only by its own step.
    const bool serving = _part == Part::idle || _part == Part::partnerStarted || _part == Part::passedOn;
    if (!serving || _busy) {
        logger.warn(QStringLiteral("END_SYNCING dropped: our run is under way"));
        return;
    }
    _endRun();
    _sendType();
    _notify(SyncNotify::finish);
}

void WsHandler::_onPassTransactions(const Message& message) {
    // Each refusal returns before the queue, the priority or _part is changed below.
    auto refuse = [&](const QString& why) {
        logger.error(QStringLiteral("PASS_TRANSACTIONS refused: ") + why);
        _addPartnerFault(QString::fromLatin1(wsType::passTransactions));
    };
    if (_part != Part::partnerStarted || !transactionQueue.empty() || _awaiting != Awaiting::nothing || _busy)
        return refuse(QStringLiteral("no run of the partner waits for it"));
    const std::optional<QString> passedPriority = textAt(message.header, "priority");
    if (!passedPriority) return refuse(QStringLiteral("no text \"priority\""));
    Json steps;
    try {
        steps = parseWireJson(message.body);
    } catch (const AppException& e) {
        return refuse(e.text());
    }
    // Only the steps of a Synchronize run: a partner never makes this side delete or run more.
    const QList<Message>& expected = passedSyncSteps();
    // The size is compared before any element is read, so the indexing in the loop stays in range,
    // and the loop stops at the first step that differs. Order counts: the right steps in another
    // order are refused.
    bool same = steps.is_array() && steps.size() == size_t(expected.size());
    for (qsizetype i = 0; same && i < expected.size(); ++i) same = sameHeader(steps[size_t(i)], expected[i].header);
    if (!same) return refuse(QStringLiteral("not the steps of a Synchronize run: ") + partnerText(jsonText(steps)));
    // Queued from our own list with empty bodies, not from the received JSON, which served for
    // comparison alone.
    for (const Message& step : expected) transactionQueue.push_back(Message{step.header, {}});
    priority = syncPriority::received(*passedPriority);
    // Set before _next, so that the first step already runs as part of a passed run.
    _part = Part::runningPassed;
    _next();
}

void WsHandler::_onGetFileList(const Message& message) {
    const std::optional<QString> target = textAt(message.header, "target");
    try {
        // Thrown rather than dropped, so that the partner, which waits for a list, gets an ERROR
        // and can go on.
        if (!target) throw AppException(QStringLiteral("GET_FILE_LIST without a text \"target\""));
        const FileInfoList list = _fetchFileInfoList(*target);
        _send(fileListMsg(*target, list.toBytes()));
        logger.log(QStringLiteral("Uploading file list ") + *target);
    } catch (const FetchDirectoryFilesException& e) {
        logger.error(QStringLiteral("Error during GET_FILE_LIST: ") + e.text());
        // This exception comes from the listing, past the check above, so `target` holds a value
        // here.
        _addError(wsError::text(QLatin1String(wsError::fetchDirectoryFiles)) + QStringLiteral(": ") + partnerText(*target));
        _send(errorMsg(QLatin1String(wsError::fetchDirectoryFiles), *target));
    } catch (const std::exception& e) {
        logger.error(QStringLiteral("Error during GET_FILE_LIST: ") + QString::fromUtf8(e.what()));
        _addError(wsError::text(QLatin1String(wsError::undefined)));
        _send(errorMsg(QLatin1String(wsError::undefined)));
    }
}

void WsHandler::_onFileList(const Message& message) {
    const std::optional<QString> target = textAt(message.header, "target");
    if (_awaiting != Awaiting::fileList) {
        logger.warn(QStringLiteral("FILE_LIST dropped: no list was requested"));
        return;
    }
    // A list for another target leaves the wait in place, as the requested one may still come. A
    // list without a target is let through to the block below, where it counts as a malformed
    // answer and ends the wait.
    if (target && *target != _awaitedName) {
        logger.warn(QStringLiteral("FILE_LIST dropped: for \"") + partnerText(*target) + QStringLiteral("\", not the requested ") +
                    _awaitedName);
        return;
    }
    logger.trace(QStringLiteral("FILE_LIST: ") + _awaitedName);
    try {
        if (!target) throw AppException(QStringLiteral("FILE_LIST without a text \"target\""));
        fileLists[*target] = FileInfoList::fromBytes(message.body, *target);
        // Reached only when the body was parsed, so _arrived tells lists that really came from
        // those that failed.
        _arrived.insert(*target);
        logger.log(QStringLiteral("Downloading file list ") + *target);
    } catch (const std::exception& e) {
        // A malformed answer is an error answer: the list is not used, the run goes on.
        logger.error(QStringLiteral("Malformed FILE_LIST: ") + QString::fromUtf8(e.what()));
        _addPartnerFault(QString::fromLatin1(wsType::fileList));
    }
    _answered();
}

// Queues the answer instead of building it. The callback holds its own copy of the name, because
// the message is gone by the time its turn comes.
void WsHandler::_onRequestFile(const Message& message) {
    const std::optional<QString> filename = textAt(message.header, "filename");
    const std::optional<QString> progress = textAt(message.header, "progress");
    if (!filename || !progress) {
        logger.error(QStringLiteral("REQUEST_FILE dropped: no text \"filename\" or \"progress\""));
        return;
    }
    _notify(SyncNotify::setText, lang().Sending_files);
    _updateProgress(partnerText(*progress));
    logger.trace(QStringLiteral("Sending file: \"") + partnerText(*filename) + QLatin1Char('"'));
    if (!_outbox) return;
    // Answered when its turn comes on the wire, so that the file is read as the socket drains.
    _outbox->sendFile([this, name = *filename] { return _answerRequest(name); });
}

// Builds the answer to one REQUEST_FILE: a playlist or an error as complete message bytes, any
// other file as a stream for the outbox. Failures are turned into ERROR messages here, since the
// partner's run waits for either a FILE or an ERROR.
std::variant<QByteArray, WsOutbox::FileStream> WsHandler::_answerRequest(const QString& filename) {
    const std::optional<QString> kind = bareNameKind(filename);
    const QString dir = kind ? _getDirpathForExtension(*kind) : QString();
    try {
        // Only what the own listing of the kind holds goes out: a bare name of one of the three
        // kinds, a file (links followed) in the folder.
        if (!kind || dir.isEmpty())
            throw FileReadException(FileReadException::Kind::accessDenied, QStringLiteral("Not a file of the listing: ") + filename);
        const QString path = QDir(dir).filePath(filename);
        // QFileInfo follows links, so a dangling link counts as not found, and a folder with a
        // fitting name passes exists() but fails isFile().
        const QFileInfo info(path);
        if (!info.exists()) throw FileReadException(FileReadException::Kind::notFound, QStringLiteral("No such file: ") + path);
        if (!info.isFile())
            throw FileReadException(FileReadException::Kind::accessDenied, QStringLiteral("Not a file: ") + path);
        // A playlist travels whole in memory: no larger than a receiver takes one.
        const qint64 cap = *kind == syncKind::m3u ? std::min(_fileCap, FileReceiver::maxPlaylistSize) : _fileCap;
        // The limit itself is allowed: with a cap of 1073741824 bytes a file of that size goes
        // out, and one byte more is refused.
        if (info.size() > cap)
            throw FileReadException(FileReadException::Kind::other,
                                    QStringLiteral("File larger than %1 bytes: %2").arg(cap).arg(path));
        if (*kind == syncKind::m3u) {
            const PlaylistForSending playlist = readPlaylistForSending(path, _folders());
            QByteArray bytes = playlist.bytes;
            // A playlist that could not be prefixed is still sent, with its contents as they are
            // on disk.
            if (playlist.error) {
                logger.exception(QStringLiteral("Failed prefixing"), *playlist.error);
                bytes = FileDTO::fromFile(path, _fileCap).bContents;
            }
            return fileMsg(FileDTO{filename, std::move(bytes)}.toBytes()).toBytes();
        }
        // Opened now but not read. The outbox gets the message's beginning, up to and including
        // the file name, and takes over the open file, whose contents follow as the rest of the
        // body.
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadOnly))
            throw FileReadException(info.isReadable() ? FileReadException::Kind::other : FileReadException::Kind::accessDenied,
                                    file->errorString() + QStringLiteral(": ") + path);
        return WsOutbox::FileStream{fileMsg(FileDTO::prefixFor(filename)).toBytes(), std::move(file), _fileCap};
    } catch (const FileReadException& e) {
        // The exception's text can hold the full local path and goes to the log alone; the partner
        // gets an error name and at most the file name it sent itself.
        logger.error(QStringLiteral("Error during REQUEST_FILE: ") + e.text());
        const char* errorName = e.kind() == FileReadException::Kind::accessDenied ? wsError::pathAccess
                                : e.kind() == FileReadException::Kind::notFound   ? wsError::pathNotFound
                                                                                  : wsError::fileSystem;
        logger.error(QLatin1String(errorName));
        const QString errorText = wsError::text(QLatin1String(errorName));
        // Errors of this kind are reported without the file name, both in our own report and to
        // the partner.
        if (e.kind() == FileReadException::Kind::other) {
            _addError(errorText);
            return errorMsg(QLatin1String(errorName)).toBytes();
        }
        _addError(errorText + QStringLiteral(": ") + partnerText(filename));
        return errorMsg(QLatin1String(errorName), filename).toBytes();
    } catch (const std::exception& e) {
        logger.error(QStringLiteral("Error during REQUEST_FILE: ") + QString::fromUtf8(e.what()));
        logger.error(QLatin1String(wsError::undefined));
        _addError(wsError::text(QLatin1String(wsError::undefined)));
        return errorMsg(QLatin1String(wsError::undefined)).toBytes();
    }
}

void WsHandler::_onFile() {
    // Reading the flag also clears it, so it covers just the one FILE that _onHeader turned away.
    if (std::exchange(_skippingFile, false)) return;
    if (!_receiver) {
        logger.warn(QStringLiteral("FILE dropped: no file was requested"));
        return;
    }
    // Taken out of the member so that the next FILE finds the place free, and shared so that the
    // commit can keep it alive.
    std::shared_ptr<FileReceiver> receiver = std::move(_receiver);
    const FileReceiver::Result result = receiver->finish();
    // The report names the file that did not come.
    const QString lost = QString::fromLatin1(wsType::file) + u' ' + partnerText(receiver->requested());
    switch (result.outcome) {
    case FileReceiver::Outcome::written:
        logger.trace(QStringLiteral("Saving file: \"") + result.name + QLatin1Char('"'));
        // The answer has come; nothing else is taken for it while the file goes in place.
        _awaiting = Awaiting::nothing;
        // While this is set, START_SYNCING, END_SYNCING and PASS_TRANSACTIONS are turned away.
        // _commitFile clears it and calls _answered, which is why this case returns instead of
        // breaking out.
        _busy = true;
        startWithoutWaiting(_commitFile(std::move(receiver), result.name), QStringLiteral("_commitFile"), logger);
        return;
    case FileReceiver::Outcome::otherName:
        // Answers match requests by order alone: this is the answer, and it is refused. The run
        // goes on, and its report tells that the requested file did not come.
        logger.warn(QStringLiteral("FILE dropped: \"") + partnerText(result.name) + QStringLiteral("\" is ") + result.why);
        _addPartnerFault(lost);
        break;
    case FileReceiver::Outcome::malformed:
        logger.error(QStringLiteral("Malformed FILE: ") + result.why);
        _addPartnerFault(lost);
        break;
    // A failure on this side, so it is reported as a file system error and not as the partner's
    // fault.
    case FileReceiver::Outcome::refused:
        logger.error(QStringLiteral("Not written: \"") + result.name + QStringLiteral("\": ") + result.why);
        _addError(lang().File_system_error + QStringLiteral(": ") + result.name);
        break;
    }
    _answered();
}

// Parameters are taken by value, because the coroutine outlives the call that starts it and
// references could dangle after the first suspension.
QCoro::Task<> WsHandler::_commitFile(std::shared_ptr<FileReceiver> receiver, QString filename) {
    QPointer<WsHandler> self(this);
    // Remembered to notice, after the wait, that another run has begun. In that case _busy and the
    // awaited answer belong to the new run and are left alone.
    const quint64 run = _run;
    auto committing = receiver->commitAsync();
    const bool written = co_await std::move(committing);
    // A run cut off meanwhile drops the file with the receiver.
    if (!self || run != _run) co_return;
    if (!written) {
        logger.error(QStringLiteral("Not written: \"") + filename + QStringLiteral("\": ") + receiver->lastWhy());
        _addError(lang().File_system_error + QStringLiteral(": ") + filename);
    }
    // Cleared before _answered, so that whatever follows from it does not find the handler busy.
    _busy = false;
    _answered();
}

void WsHandler::_onError(const Message& message) {
    // An ERROR is an answer to a list or file request alone; while an ACK or nothing is awaited it
    // is dropped.
    if (_awaiting != Awaiting::fileList && _awaiting != Awaiting::file) {
        logger.warn(QStringLiteral("ERROR dropped: no request waits"));
        return;
    }
    // The expected shape is {"err": {"name": …, "message": …}}, where the message may be absent. A
    // name can be found only if "err" was, so reading the message from it below is valid.
    const auto err = message.header.find("err");
    const std::optional<QString> errorName = err != message.header.end() ? textAt(*err, "name") : std::nullopt;
    if (!errorName) {
        logger.error(QStringLiteral("Malformed ERROR: ") + message.toString());
        _addPartnerFault(QString::fromLatin1(wsType::error));
    } else {
        logger.error(QStringLiteral("Error from partner: ") + partnerText(*errorName));
        _addError(_errorLine(*errorName, textAt(*err, "message")));
    }
    // A malformed ERROR ends the wait too; otherwise the run would stay stuck on this request.
    _answered();
}

