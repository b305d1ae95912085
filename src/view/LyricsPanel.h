#pragma once

#include "logic/Logger.h"
#include "logic/MusicItem.h"
#include "logic/lyrics.h"
#include "logic/plugins/LyricsPlugin.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class PlaybackState;
class PluginManager;

// The lyrics of the current track, shared by the lyrics views: fetched once per track while a
// view shows them. Answers are tagged by request, so an answer for an earlier track is dropped.
class LyricsLoader final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool hasLyrics READ hasLyrics NOTIFY changed)
    Q_PROPERTY(bool isSynced READ isSynced NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString descr READ descr NOTIFY changed)
    Q_PROPERTY(bool hasDescr READ hasDescr NOTIFY changed)
public:
    // None without a lyrics plugin or without lyrics; throws when the plugin fails.
    using Fetch = std::function<QCoro::Task<std::optional<LyricsObj>>(MusicItemPtr track)>;
    using Seek = std::function<void(qint64 ms)>;

    LyricsLoader(Fetch fetch, Seek seek, QObject* parent = nullptr);
    // Over the first loaded lyrics plugin, following the current track and the position.
    static std::unique_ptr<LyricsLoader> forPlayback(PlaybackState& playback, PluginManager& plugins);

    // The current track; null or the empty track for none. A new track clears the lyrics at once.
    void setTrack(MusicItemPtr track);
    // A view shows the lyrics (they load then) or stops showing them.
    Q_INVOKABLE void attach();
    Q_INVOKABLE void detach();
    // A tap on a line: play from there.
    Q_INVOKABLE void seekToMs(qint64 ms);
    void setPosition(qint64 ms) { Q_EMIT positionChanged(ms); }

    const std::optional<LyricsObj>& lyrics() const { return _lyrics; }
    bool isLoading() const { return _isLoading; }
    bool hasLyrics() const { return _lyrics.has_value(); }
    bool isSynced() const { return _lyrics && _lyrics->isSynced; }
    QString text() const { return _lyrics ? _lyrics->text : QString(); }
    QString descr() const { return _lyrics ? _lyrics->descr.value_or(QString()) : QString(); }
    bool hasDescr() const { return _lyrics && _lyrics->descr; }

Q_SIGNALS:
    void changed();
    // Every position of the player; the synced lines follow it.
    void positionChanged(qint64 ms);

private:
    void _loadIfShown();
    static QCoro::Task<> _load(QPointer<LyricsLoader> self, MusicItemPtr track, quint64 request);

    Fetch _fetch;
    Seek _seek;
    MusicItemPtr _track;
    MusicItemPtr _loadedTrack;
    std::optional<LyricsObj> _lyrics;
    bool _isLoading = false;
    quint64 _request = 0;
    int _views = 0;
    Logger _logger{QStringLiteral("Lyrics: ")};
};

// The timed lines of synced lyrics at one view's width, with the line playing now. Lines are
// measured once per parse; a position tick changes rows only when the current line changes.
class LrcLines : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(LyricsLoader* loader READ loader WRITE setLoader NOTIFY loaderChanged)
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY widthChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily WRITE setFontFamily NOTIFY fontFamilyChanged)
    Q_PROPERTY(int currLineIdx READ currLineIdx NOTIFY currLineIdxChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY linesChanged)
public:
    enum Role { TextRole = Qt::UserRole + 1, LineHeightRole, TimeMsRole, IsCurrentRole };

    explicit LrcLines(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    LyricsLoader* loader() const { return _loader; }
    void setLoader(LyricsLoader* loader);
    double width() const { return _width; }
    void setWidth(double width);
    QString fontFamily() const { return _fontFamily; }
    void setFontFamily(const QString& family);
    int currLineIdx() const { return _currLineIdx; }
    const QList<LyricsLine>& lines() const { return _lines; }

    // The offset that shows line i third from the top.
    Q_INVOKABLE double scrollTargetOf(int index) const { return lyricsScrollTarget(_lines, index); }
    Q_INVOKABLE void tapLine(int index);
    void onPosition(qint64 ms);

Q_SIGNALS:
    void loaderChanged();
    void widthChanged();
    void fontFamilyChanged();
    void currLineIdxChanged();
    // After every parse (other lyrics, or the same ones measured again).
    void linesChanged();
    // After a parse of other lyrics than the last ones; the first parse is none.
    void lyricsReplaced();

private:
    void _parse();
    void _setCurrent(int index);

    QPointer<LyricsLoader> _loader;
    QMetaObject::Connection _lyricsConnection;
    QMetaObject::Connection _positionConnection;
    double _width = 0;
    QString _fontFamily;
    std::optional<LyricsObj> _parsed;
    bool _hasParsed = false;
    QList<LyricsLine> _lines;
    int _currLineIdx = 0;
    Logger _logger{QStringLiteral("Lrc: ")};
};
