#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QSocketNotifier;

// Reports changes to the entries of watched folders (not recursive): created, written, changed
// attributes, moved and deleted files and subfolders, and the folder itself moved or deleted.
// Events arrive on the event loop of the thread that owns the watcher.
class FolderWatcher : public QObject {
    Q_OBJECT
public:
    explicit FolderWatcher(QObject* parent = nullptr);
    ~FolderWatcher() override;

    // Starts watching `dir`; false when it can't be watched.
    bool watch(const QString& dir);

Q_SIGNALS:
    // The path of the entry that changed; the folder's own path for changes to the folder itself.
    void changed(const QString& path);

private:
    void readEvents();

    int _fd = -1;
    QSocketNotifier* _notifier = nullptr;
    QHash<int, QString> _dirs; // by watch descriptor
};
