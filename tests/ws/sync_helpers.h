#pragma once

#include "logic/UiNotification.h"
#include "logic/ws/WsHandler.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// Every entry of a folder, hidden ones too, with the bytes of its files ("<dir>/" for a folder).
QMap<QString, QByteArray> folderContents(const QString& dir);
// Writes "name=content" entries into the folder.
bool fillFolder(const QString& dir, const QStringList& entries);
// "name=content" entries of the folder's files, sorted by name.
QStringList describeFolder(const QString& dir);

// One engine with a temp music folder and recording callbacks.
struct SyncSide {
    QTemporaryDir root;
    QString music;
    std::unique_ptr<WsHandler> handler;
    QList<UiNotification> notes;
    int closed = 0;
    int connected = 0;
    int asked = 0;
    QString conflictAnswer = QStringLiteral("none");
    std::optional<QString> chosen = QStringLiteral("127.0.0.1");

    SyncSide();
    int count(SyncNotify kind) const;
    QStringList texts(SyncNotify kind) const;
    QStringList errors() const { return texts(SyncNotify::addError); }
};

// The server listens, the client connects; false when the channel is not up on both sides.
bool openPair(SyncSide& server, SyncSide& client);
// Until each side has reported `finishes` finishes and neither is syncing.
bool waitFinished(SyncSide& a, SyncSide& b, int finishes = 1);
