/*
 * Takes one file body in parts of any size, checks its name and target, and stores the content.
 * Calls go feed() repeatedly, then finish(), then commitAsync() for an audio file. _verdict ties
 * them together: once it is set, feed() ignores further parts and finish() returns it unchanged.
 * Audio is streamed to a QSaveFile, while a playlist is collected in _text and stored by finish().
 */
#include "logic/ws/FileReceiver.h"

#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/files.h"
#include "logic/ws/FileDTO.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {
// Flushing a QFile only hands the data to the system; this call waits until the system has written
// it to the device.
bool syncToDisk(int fd) {
#ifdef Q_OS_WIN
    return _commit(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}
} // namespace

FileReceiver::FileReceiver(QString requested, SyncFolders folders, qint64 fileCap)
    : _requested(std::move(requested)), _folders(std::move(folders)), _fileCap(fileCap) {}

void FileReceiver::_refuse(const QString& why) {
    _verdict = Result{Outcome::refused, _name.value_or(QString()), why};
    _file.reset(); // never committed: the temporary file goes
    _text.clear();
}

void FileReceiver::_start(const QString& name) {
    _name = name;
    // Settled before any file is opened, so a reply with another name leaves the folder untouched.
    if (name != _requested) {
        _verdict = Result{Outcome::otherName, name, QStringLiteral("not the requested \"") + _requested + QLatin1Char('"')};
        return;
    }
    const QString dir = getDirpathForFilename(name, _folders);
    if (dir.isEmpty()) return _refuse(QStringLiteral("no folder to write it to"));
    _target = QDir(dir).filePath(name);
    // QSaveFile writes through a link to wherever it points: a link in the way is refused.
    const QFileInfo info(_target);
    // Tested before exists(), which follows links and is false for one whose destination is
    // missing.
    if (info.isSymLink()) return _refuse(QStringLiteral("the target is a symbolic link"));
    if (info.exists() && !info.isFile()) return _refuse(QStringLiteral("the target is not a file"));
    _playlist = name.endsWith(syncKind::m3u);
    if (_playlist) return;
    _file = std::make_unique<QSaveFile>(_target);
    if (!_file->open(QIODevice::WriteOnly)) _refuse(QStringLiteral("cannot write: ") + _file->errorString());
}

void FileReceiver::feed(QByteArrayView part) {
    if (_verdict) return;
    if (!_name) {
        // The length byte and at most 255 name bytes.
        const qsizetype before = _prefix.size();
        // A whole name sets _name or _verdict, so _prefix holds fewer than 256 bytes here and the
        // count stays positive.
        _prefix.append(part.first(std::min(256 - before, part.size())));
        try {
            const auto prefix = FileDTO::readPrefix(_prefix, false);
            if (!prefix) return;
            // Drops only the name bytes that came in this part. For "a.mp3" the prefix is 6 bytes:
            // with 4 held before, a part of 10 loses 2 and leaves 8 of content.
            part = part.sliced(prefix->size - before);
            _start(prefix->filename);
        } catch (const AppException& e) {
            _verdict = Result{Outcome::malformed, QString(), e.text()};
            return;
        }
        // _start may have settled the verdict without opening a file, so the code below must not
        // run then.
        if (_verdict || part.isEmpty()) return;
    }
    _received += part.size();
    if (_received > _fileCap) return _refuse(QStringLiteral("file larger than %1 bytes").arg(_fileCap));
    if (_playlist) {
        if (_text.size() + part.size() > maxPlaylistSize)
            return _refuse(QStringLiteral("playlist larger than %1 bytes").arg(maxPlaylistSize));
        _text.append(part);
        return;
    }
    if (_file->write(part.data(), part.size()) != part.size()) _refuse(QStringLiteral("cannot write: ") + _file->errorString());
}

FileReceiver::Result FileReceiver::finish() {
    if (_verdict) return *_verdict;
    if (!_name) {
        try {
            // This call throws: feed() found the prefix incomplete, and with atEnd true that is an
            // error.
            FileDTO::readPrefix(_prefix, true);
        } catch (const AppException& e) {
            return Result{Outcome::malformed, QString(), e.text()};
        }
    }
    if (_playlist) return _finishPlaylist();
    // Empties the file's own buffer, as the sync in commitAsync() works on the descriptor and sees
    // only what has reached the system.
    if (!_file->flush()) {
        _refuse(QStringLiteral("cannot write: ") + _file->errorString());
        return *_verdict;
    }
    return Result{Outcome::written, *_name, {}};
}

QCoro::Task<bool> FileReceiver::commitAsync() {
    // No open file means a stored playlist, which is success, or an earlier refusal, which is not.
    if (!_file) co_return !_verdict;
    // Syncing a large file to disk takes long: a worker waits for it. The commit's own sync then
    // finds nothing left to write.
    const int fd = _file->handle();
    // The worker uses the raw descriptor, which _file keeps open, so this object must outlive the
    // wait.
    auto syncing = runOnWorker([fd] { return syncToDisk(fd); });
    const bool synced = co_await std::move(syncing);
    if (!synced || !_file->commit()) {
        // The text is built before _refuse resets _file, so errorString() can still be read.
        _refuse(QStringLiteral("cannot write: ") + (synced ? _file->errorString() : QStringLiteral("sync failed")));
        co_return false;
    }
    _file.reset();
    co_return true;
}

FileReceiver::Result FileReceiver::_finishPlaylist() {
    // Unlike the name's decoder, this one drops an initial byte order mark.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(_text);
    if (decoder.hasError()) {
        _refuse(QStringLiteral("playlist is not UTF-8"));
        return *_verdict;
    }
    const auto [converted, error] = playlistForStoring(text, _folders);
    if (error) {
        _refuse(QStringLiteral("Failed prefixing: ") + *error);
        return *_verdict;
    }
    // Checked again: the link check above came before the body.
    if (QFileInfo(_target).isSymLink()) {
        _refuse(QStringLiteral("the target is a symbolic link"));
        return *_verdict;
    }
    if (!writeToFile(_target, converted)) {
        _refuse(QStringLiteral("cannot write"));
        return *_verdict;
    }
    return Result{Outcome::written, *_name, {}};
}
