/*
 * Fetches the lyrics of the playing track and presents synced ones as timed rows. Playback signals
 * give LyricsLoader the track and the position; it fetches while at least one view is attached and
 * announces each new state through changed. LrcLines listens to a loader, parses its lyrics for
 * the current width and font, and marks the row that fits the position. Taps go the other way,
 * from the row's time through the loader's seek function to the playback.
 */
#include "view/LyricsPanel.h"

#include <algorithm>

#include "logic/async.h"
#include "logic/plugins/PluginManager.h"
#include "states/PlaybackState.h"

LyricsLoader::LyricsLoader(Fetch fetch, Seek seek, QObject* parent)
    : QObject(parent), _fetch(std::move(fetch)), _seek(std::move(seek)) {}

std::unique_ptr<LyricsLoader> LyricsLoader::forPlayback(PlaybackState& playbackState, PluginManager& plugins) {
    Playback& playback = playbackState.playback();
    auto fetch = [&plugins](MusicItemPtr track) -> QCoro::Task<std::optional<LyricsObj>> {
        const auto plugin = plugins.lyricsPlugin(plugins.getLyricsPluginId());
        if (!plugin) co_return std::nullopt;
        auto asking = plugin->getLyricsAsync(std::move(track));
        co_return co_await std::move(asking);
    };
    auto seek = [&playback](qint64 ms) {
        const qint64 end = playback.progressCounter().endMillisecs();
        // A line at or past the end ends the track, as a seek to its end does.
        startWithoutWaiting(playback.seek(end > 0 ? std::min(1.0, double(ms) / double(end)) : 0.0), QStringLiteral("Lyrics seek"));
    };
    auto loader = std::make_unique<LyricsLoader>(fetch, seek);
    LyricsLoader* self = loader.get();
    const auto follow = [self, &playback] {
        const PlaybackQueue& queue = playback.queue();
        self->setTrack(queue.hasValidIndex() ? queue.items[queue.currentIdx] : nullptr);
    };
    // The loader is the context object of these connections, so they end with it and the raw
    // pointer in the lambda is not used afterwards.
    connect(&playbackState, &PlaybackState::changed, self, follow);
    connect(&playback, &Playback::currentIndexChanged, self, follow);
    connect(&playback, &Playback::positionChanged, self, &LyricsLoader::setPosition);
    // The signals report later changes only; this call picks up the track that is current already.
    follow();
    return loader;
}

void LyricsLoader::setTrack(MusicItemPtr track) {
    // Playback may report the same track many times; without this check each report would clear
    // the lyrics and fetch them again.
    if (track == _track) return;
    _track = std::move(track);
    // The old lyrics go at once; an answer still on its way for them is dropped.
    ++_request;
    _loadedTrack = nullptr;
    _isLoading = false;
    _lyrics.reset();
    Q_EMIT changed();
    _loadIfShown();
}

void LyricsLoader::attach() {
    ++_views;
    // A track set while no view was attached is fetched now, when the first view comes.
    _loadIfShown();
}

// A fetch under way goes on after the last view leaves, and its answer is kept for the next one.
void LyricsLoader::detach() { _views = std::max(0, _views - 1); }

void LyricsLoader::seekToMs(qint64 ms) {
    if (_seek) _seek(ms);
}

void LyricsLoader::_loadIfShown() {
    if (_views == 0 || !_track || _track == _loadedTrack) return;
    // Marked before the answer comes, so a second view attaching meanwhile starts no second fetch.
    _loadedTrack = _track;
    startWithoutWaiting(_load(QPointer<LyricsLoader>(this), _track, ++_request), QStringLiteral("Lyrics"), _logger);
}

// Works through the guarded pointer because the loader may be deleted while the fetch is awaited.
// The request number tells a late answer from a current one: if track A is asked for as request 5
// and the track changes to B, setTrack moves the number to 6 and B's fetch to 7, so A's answer is
// dropped.
QCoro::Task<> LyricsLoader::_load(QPointer<LyricsLoader> self, MusicItemPtr track, quint64 request) {
    self->_isLoading = true;
    Q_EMIT self->changed();
    std::optional<LyricsObj> answer;
    bool failed = false;
    try {
        auto fetching = self->_fetch(track);
        answer = co_await std::move(fetching);
    } catch (const std::exception& e) {
        // The exception can arrive after the loader is gone, so even the logger needs the check.
        if (self) self->_logger.warn(QStringLiteral("Lyrics exception: ") + QString::fromUtf8(e.what()));
        failed = true;
    }
    // Leaves before the loading flag is touched: by now the flag may belong to a newer request.
    if (!self || request != self->_request) co_return;
    if (!failed) self->_lyrics = std::move(answer);
    self->_isLoading = false;
    Q_EMIT self->changed();
}

LrcLines::LrcLines(QObject* parent) : QAbstractListModel(parent) {}

int LrcLines::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(_lines.size()); }

QVariant LrcLines::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _lines.size()) return {};
    const LyricsLine& line = _lines[index.row()];
    switch (role) {
    case TextRole: return line.text;
    case LineHeightRole: return line.height;
    case TimeMsRole: return qint64(line.time.count());
    case IsCurrentRole: return index.row() == _currLineIdx;
    default: return {};
    }
}

QHash<int, QByteArray> LrcLines::roleNames() const {
    return {{TextRole, "text"}, {LineHeightRole, "lineHeight"}, {TimeMsRole, "timeMs"}, {IsCurrentRole, "isCurrent"}};
}

void LrcLines::setLoader(LyricsLoader* loader) {
    if (loader == _loader) return;
    disconnect(_lyricsConnection);
    disconnect(_positionConnection);
    _loader = loader;
    if (loader) {
        _lyricsConnection = connect(loader, &LyricsLoader::changed, this, [this] {
            // changed also comes when a fetch merely starts; equal lyrics are not parsed again.
            if (_loader && _loader->lyrics() != _parsed) _parse();
        });
        _positionConnection = connect(loader, &LyricsLoader::positionChanged, this, &LrcLines::onPosition);
    }
    _parse();
    Q_EMIT loaderChanged();
}

void LrcLines::setWidth(double width) {
    if (width == _width) return;
    _width = width;
    // Only synced lyrics are laid out into rows here, so for others the width makes no difference.
    // The font is treated the same way.
    if (_parsed && _parsed->isSynced) _parse();
    Q_EMIT widthChanged();
}

void LrcLines::setFontFamily(const QString& family) {
    if (family == _fontFamily) return;
    _fontFamily = family;
    if (_parsed && _parsed->isSynced) _parse();
    Q_EMIT fontFamilyChanged();
}

void LrcLines::_parse() {
    std::optional<LyricsObj> lyrics = _loader ? _loader->lyrics() : std::nullopt;
    // The same lyrics measured again (another width or font) keep their current line.
    const bool isOther = lyrics != _parsed;
    // The first parse replaces nothing, so lyricsReplaced waits for a later one that brings
    // different lyrics.
    const bool replaced = _hasParsed && isOther;
    _hasParsed = true;
    _parsed = std::move(lyrics);
    _logger.log(QStringLiteral("update Lyrics"));
    beginResetModel();
    if (_parsed && _parsed->isSynced) {
        _lines = parseLyrics(_parsed->text, LyricsStyle::styleDefault(_fontFamily), _width - 36);
    } else {
        _logger.log(QStringLiteral("set null"));
        _lines.clear();
    }
    // Set inside the reset, so views that read the rows afterwards find the mark on the first line
    // and not on an old index.
    if (isOther) _currLineIdx = 0;
    endResetModel();
    Q_EMIT linesChanged();
    if (isOther) Q_EMIT currLineIdxChanged();
    if (replaced) Q_EMIT lyricsReplaced();
}

void LrcLines::onPosition(qint64 ms) {
    if (_lines.isEmpty()) return;
    _setCurrent(currLyricsLineIdx(_lines, ms));
}

// Moves the mark by refreshing just the two rows concerned, the old one and the new one. Either
// index can lie outside the rows, as 0 does when there are none, so each is checked.
void LrcLines::_setCurrent(int index) {
    if (index == _currLineIdx) return;
    const int old = std::exchange(_currLineIdx, index);
    // this-> is needed because the parameter hides the model's index() method.
    if (old >= 0 && old < _lines.size()) Q_EMIT dataChanged(this->index(old), this->index(old), {IsCurrentRole});
    if (index >= 0 && index < _lines.size()) Q_EMIT dataChanged(this->index(index), this->index(index), {IsCurrentRole});
    Q_EMIT currLineIdxChanged();
}

void LrcLines::tapLine(int index) {
    if (index < 0 || index >= _lines.size()) return;
    _logger.view(QStringLiteral("tap [") + QString::number(index) + u']');
    // The mark does not move here; it follows once the playback reports its new position.
    if (_loader) _loader->seekToMs(_lines[index].time.count());
}
