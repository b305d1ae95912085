#pragma once

#include "logic/Logger.h"
#include "logic/PageDescr.h"
#include "logic/Source.h"
#include "logic/playlist/Playlist.h"

#include <QAbstractListModel>
#include <QCoroTask>

#include <functional>

// The playlist editor over the current page when it is one (a page whose first section holds
// the playlist's tracks and whose header's title is its name): the name with its check, the
// order the user drags the rows into, and Save, which hands both to the current source.
class PlaylistEditor final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(bool isFavourites READ isFavourites NOTIFY changed)
    Q_PROPERTY(bool isValid READ isValid NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    enum Role { TitleRole = Qt::UserRole + 1, SubtitleRole, PictureRole };

    struct Links {
        std::function<PageDescrPtr()> currentPage;
        std::function<QString()> currentSourceId;
        // Sends a source event; the editor ignores Save until it ends.
        std::function<QCoro::Task<>(QString sourceId, QString event, SourceEventArgs data)> triggerSourceEvent;
        // Whether another playlist of the current source has that name.
        std::function<bool(const QString& name)> isPlaylistTaken;
        // The picture address of an item for the window.
        std::function<QString(const Item& item)> pictureOf;
    };

    explicit PlaylistEditor(Links links, QObject* parent = nullptr);

    // Letters of any script, ASCII letters and digits, "_", "-" and spaces; at least one.
    static bool isValidPlaylistName(const QString& name);

    // The editor shows the current page (called when the editor's view is made).
    Q_INVOKABLE void attachCurrent();
    void attach(MusicPageDescrPtr page);
    // Every change of the name field.
    Q_INVOKABLE void setName(const QString& text);
    // The user dropped row `from` at position `to` (0 … rowCount, before the row at `to`).
    Q_INVOKABLE void moveItem(int from, int to);
    Q_INVOKABLE void save();

    QString name() const { return _name; }
    bool isFavourites() const;
    bool isValid() const { return _isValid; }
    QString errorText() const;
    const Playlist& playlist() const { return _playlist; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void changed();

private:
    // Why the name cannot be saved: the name rule, then what no playlist file can be named.
    std::optional<QString> _refusal() const;
    void _setValid(bool valid);
    QCoro::Task<> _send(QString sourceId, SourceEventArgs data);

    Links _links;
    MusicPageDescrPtr _page;
    // The name when the editor opened: keeping it is no clash with another playlist.
    QString _originalName;
    QString _name;
    Playlist _playlist;
    bool _isValid = true;
    // The name is another playlist's; shown until the name changes.
    bool _isTaken = false;
    // The source could not save under this name; shown until the name changes.
    bool _saveFailed = false;
    // A Save is being handled: further presses are ignored.
    bool _isSaving = false;
    Logger _logger{QStringLiteral("ModifyPlaylist: ")};
};
