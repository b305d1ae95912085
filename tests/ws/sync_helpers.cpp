/*
 * Gives the sync tests folders they can compare as text and pairs of sync engines that record what
 * they report. A SyncSide wires a WsHandler's callbacks to its own counters, notes and preset
 * answers. openPair() joins two of them over loopback, and waitFinished() then watches their
 * recorded notes.
 */
#include "sync_helpers.h"

#include "logic/async.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

QMap<QString, QByteArray> folderContents(const QString& dir) {
    QMap<QString, QByteArray> contents;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(dir).relativeFilePath(path);
        const QFileInfo info(path);
        // Links are tested first because isDir() follows them: a link to a folder would otherwise
        // be listed as a folder.
        if (info.isSymLink()) {
            contents.insert(name, "-> " + info.symLinkTarget().toUtf8());
        } else if (info.isDir()) {
            // The slash tells an empty folder "sub/" from an empty file "sub".
            contents.insert(name + '/', {});
        } else {
            QFile file(path);
            contents.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
        }
    }
    return contents;
}

bool fillFolder(const QString& dir, const QStringList& entries) {
    for (const QString& entry : entries) {
        // Splits at the first '=', so "a.mp3=x=y" writes "x=y" into a.mp3. Without one the index
        // is -1, and the whole entry becomes both name and content.
        const qsizetype eq = entry.indexOf('=');
        QFile file(QDir(dir).filePath(entry.left(eq)));
        const QByteArray bytes = entry.mid(eq + 1).toUtf8();
        // Subfolders are not made here. The first failure stops the loop and leaves the files
        // written so far.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) return false;
    }
    return true;
}

QStringList describeFolder(const QString& dir) {
    QStringList rows;
    const auto contents = folderContents(dir);
    for (auto it = contents.begin(); it != contents.end(); ++it) rows.append(it.key() + '=' + QString::fromUtf8(it.value()));
    return rows;
}

SyncSide::SyncSide() {
    music = root.path() + QStringLiteral("/music");
    QDir().mkpath(music);
    // The callbacks hold `this`, so a SyncSide must stay at its address. They read its members
    // when called, so a test can change the answers after construction.
    handler = std::make_unique<WsHandler>(
        QStringLiteral("127.0.0.1"), [this] { return music; }, [this] { ++closed; }, [this] { ++connected; },
        [this] { return music; },
        [this](QString question) -> QCoro::Task<QString> {
            // Other questions get the same answer but are not counted.
            if (question == QLatin1String("playlists_conflict")) ++asked;
            co_return conflictAnswer;
        },
        [this](const UiNotification& n) { notes.append(n); }, [this] { return chosen; });
}

int SyncSide::count(SyncNotify kind) const {
    return int(std::count_if(notes.begin(), notes.end(), [kind](const UiNotification& n) { return n.type == kind; }));
}

QStringList SyncSide::texts(SyncNotify kind) const {
    QStringList result;
    // A note without a body adds an empty string, so the list has as many entries as count()
    // reports.
    for (const UiNotification& n : notes)
        if (n.type == kind) result.append(n.body.value_or(QString()));
    return result;
}

bool openPair(SyncSide& server, SyncSide& client) {
    waitForTask(server.handler->startServer());
    if (server.handler->serverPort() <= 0) return false;
    if (!waitForTask(client.handler->connect(QStringLiteral("127.0.0.1"), server.handler->serverPort()))) return false;
    // The client's connect can return before the server's callback has run. The count must be
    // exactly 1, so the server has to be one that has not connected before.
    return QTest::qWaitFor([&] { return server.connected == 1 && server.handler->isConnectionOpenOrConnecting(); }, 5000);
}

bool waitFinished(SyncSide& a, SyncSide& b, int finishes) {
    return QTest::qWaitFor(
        [&] {
            // Notes add up over the life of a side: a second sync on the same pair needs
            // `finishes` = 2.
            return a.count(SyncNotify::finish) >= finishes && b.count(SyncNotify::finish) >= finishes &&
                   !a.handler->isSyncing && !b.handler->isSyncing;
        },
        10000);
}
