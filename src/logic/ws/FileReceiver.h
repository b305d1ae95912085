#pragma once

#include "logic/ws/syncListing.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QSaveFile>
#include <QString>

#include <memory>
#include <optional>

// The body of one requested "FILE", taken as it arrives. An audio file goes straight into a
// temporary file beside its target and replaces the target once whole; a playlist is kept in
// memory and converted before it is stored. Dropped before finish(), it leaves no file behind.
class FileReceiver {
public:
    enum class Outcome {
        written,
        otherName, // a bare name other than the requested one: not written
        malformed, // the name cannot be read, or is not a bare file name
        refused,   // not written: no folder, a link in the way, a bad playlist, a failed write
    };
    struct Result {
        Outcome outcome;
        QString name;          // as received; empty when it could not be read
        QString why;           // for the log
    };

    // Playlists are held in memory: larger ones are refused.
    static constexpr qint64 maxPlaylistSize = 16 * 1024 * 1024;

    // Content beyond `fileCap` bytes is refused.
    FileReceiver(QString requested, SyncFolders folders, qint64 fileCap);

    void feed(QByteArrayView part);
    // The outcome once the body has ended. A playlist is stored here; an audio file that is
    // `written` takes its place only with commitAsync().
    Result finish();
    // Puts a finished audio file in place of its target; false (with `why` of lastWhy()) when
    // that fails.
    QCoro::Task<bool> commitAsync();
    QString lastWhy() const { return _verdict ? _verdict->why : QString(); }
    // The name of the file asked for.
    const QString& requested() const { return _requested; }

private:
    void _start(const QString& name);
    void _refuse(const QString& why);
    Result _finishPlaylist();

    const QString _requested;
    const SyncFolders _folders;
    const qint64 _fileCap;
    qint64 _received = 0; // content bytes so far
    QByteArray _prefix; // the length byte and the name, until the name is whole
    std::optional<QString> _name;
    std::optional<Result> _verdict; // settled before the end: the rest of the body is skipped
    QString _target;
    bool _playlist = false;
    QByteArray _text;
    std::unique_ptr<QSaveFile> _file;
};
