#pragma once

#include "logic/Json.h"
#include "logic/Logger.h"
#include "logic/UiNotification.h"
#include "logic/ws/FileListInfoDTO.h"
#include "logic/ws/Message.h"
#include "logic/ws/WsOutbox.h"
#include "logic/ws/syncListing.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class FileReceiver;
class QTcpServer;
class QTcpSocket;
class WsChannel;

// The sync engine of this copy: the server a pairing partner connects to, or the client of the
// partner's server; the one current channel; the answers to the partner's requests; and this
// side's runs (Synchronize, Download, Clean) as a queue of steps, one request outstanding at a
// time. It reaches the screens only through the callbacks it is made with.
class WsHandler : public QObject {
    Q_OBJECT

public:
    using FolderLookup = std::function<QString()>;
    using Notify = std::function<void(const UiNotification&)>;
    using Interrupt = std::function<QCoro::Task<QString>(QString)>;
    using Handler = std::function<void()>;
    using ChosenIp = std::function<std::optional<QString>()>;

    WsHandler(QString ip, FolderLookup getMusicDir, Handler closeHandler, Handler connectHandler,
              FolderLookup getPlaylistsDir, Interrupt interruptCallback, Notify notifyUiCallback, ChosenIp getChosenIp,
              QObject* parent = nullptr);
    ~WsHandler() override;

    QString ip;                    // the chosen local IPv4 address; the server listens on it
    FolderLookup getMusicDir;      // read at each use: a newly chosen folder applies to the next run
    FolderLookup getPlaylistsDir;
    Notify notifyUiCallback;       // progress, texts and error lines
    Interrupt interruptCallback;   // asks the user; "playlists_conflict" answers a priority
    Handler connectHandler;        // a channel is set up, in either role
    Handler closeHandler;          // the channel has ended; once per channel
    ChosenIp getChosenIp;          // the only address the server accepts a connection from

    QPointer<WsChannel> currChannel;
    QTcpServer* server = nullptr;
    bool isSyncing = false;        // from the start of a run to its end, on both sides
    QString priority = syncPriority::none;
    std::deque<Message> transactionQueue; // the pending steps of this side's run
    QString name;                  // "Server" or "Client": the role last taken
    QMap<QString, FileInfoList> fileLists; // the partner's lists, then the computed differences
    Logger logger{QStringLiteral("WS []:")};

    // The most content bytes a file may have to be sent or received.
    qint64 fileCap() const { return _fileCap; }
    void setFileCap(qint64 cap);

    // Listens on port 0 of `ip`. Throws AppException when it cannot.
    QCoro::Task<> startServer();
    int serverPort() const;
    QCoro::Task<> stopServer();
    // Connects from `ip` to the partner's server; false on failure.
    QCoro::Task<bool> connect(QString partnerIp, int port);
    QCoro::Task<> closeCurrChannel();
    bool isConnectionOpenOrConnecting() const;

    void sync();
    void download();
    void clean();
    void sendPing();

private:
    // What this side waits for from the partner.
    enum class Awaiting { nothing, ackStart, fileList, file, ack };
    // This side's part in the current run.
    enum class Part {
        idle,
        starter,        // runs its own mode's steps
        partnerStarted, // serves the partner's run, may take its "PASS_TRANSACTIONS"
        passedOn,       // has passed the steps of its Synchronize run and serves them
        runningPassed,  // runs the steps the partner passed
    };

    void _setRole(const QString& role);
    void _onConnection();
    void _setChannel(WsChannel* channel);
    void _listen();
    void _onHeader(WsChannel* channel, const Json& header);
    void _onDoneHandler(WsChannel* channel);
    void _onErrorHandler(WsChannel* channel, const QString& error);
    void _listenHandler(WsChannel* channel, const Message& message);
    void _handle(const Message& message);

    void _onStartSyncing(const Message& message);
    void _onEndSyncing();
    void _onPassTransactions(const Message& message);
    void _onGetFileList(const Message& message);
    void _onFileList(const Message& message);
    void _onRequestFile(const Message& message);
    void _onFile();
    QCoro::Task<> _commitFile(std::shared_ptr<FileReceiver> receiver, QString filename);
    void _onError(const Message& message);

    void _startMode(const char* mode, std::deque<Message> steps, bool isClean);
    void _acceptStart(const Message& message);
    QCoro::Task<> _executeNextTransaction();
    QCoro::Task<> _diff();
    QCoro::Task<> _cleanDiff();
    QCoro::Task<> _cleanFilesAsync(FileInfoList list);
    void _prependFileListsToTransacitonQueue();
    // Starts the next step without waiting for it.
    void _next();
    // The run ends on this side: no steps, nothing awaited, not syncing.
    void _endRun();
    // The awaited answer came: the next step runs.
    void _answered();

    void _send(const Message& message);
    void _sendType();
    void _notify(SyncNotify kind, const std::optional<QString>& text = std::nullopt);
    void _updateProgress(const QString& progress);
    void _addError(const QString& line);
    // A partner's fault that the protocol has no error name for.
    void _addPartnerFault(const QString& what);
    // The line for an error name, with ": " and the partner's text for the names that carry one.
    static QString _errorLine(const QString& name, const std::optional<QString>& message);

    SyncFolders _folders() const;
    QString _getDirpathForFilename(const QString& filename) const;
    QString _getDirpathForExtension(const QString& extension) const;
    FileInfoList _fetchFileInfoList(const QString& extension) const;
    QByteArray _messagesAsBytes(const QList<Message>& messages) const;
    // The answer to a "REQUEST_FILE", made when its turn comes to be sent.
    std::variant<QByteArray, WsOutbox::FileStream> _answerRequest(const QString& filename);

    qint64 _fileCap = defaultFileCap;
    WsOutbox* _outbox = nullptr;   // of currChannel
    bool _closeHandled = false;    // closeHandler has run for currChannel
    Part _part = Part::idle;
    Awaiting _awaiting = Awaiting::nothing;
    QString _awaitedName;          // the target or file name awaited
    bool _busy = false;            // a step is running (it may be waiting for the user)
    bool _cleanRun = false;        // the steps were made by clean(): only they may delete
    quint64 _run = 0;              // raised at every start and end of a run
    QSet<QString> _arrived;        // the kinds whose "FILE_LIST" arrived in this run
    QSet<QString> _cleanSelected;  // the kinds "_CLEAN_DIFF" selected files of in this run
    std::unique_ptr<FileReceiver> _receiver; // the requested "FILE" now arriving
    bool _skippingFile = false;    // the "FILE" now arriving is dropped
};
