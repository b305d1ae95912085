#include "logic/fs/FsSource.h"

#include "logic/Config.h"
#include "logic/async.h"
#include "logic/files.h"
#include "logic/playback/Playback.h"
#include "pelloq/AudioPlayer.h"

#include <QFile>
#include <QPointer>

#include <utility>

using namespace Qt::StringLiterals;

FsSource::FsSource(Config& config, Playback& playback, std::unique_ptr<AudioPlayer> player, QString id,
                   FsSourceHooks hooks, FsSourceTapHandlers tapHandlers, QObject* parent)
    : QObject(parent), _config(config), _playback(playback), _id(std::move(id)), _hooks(std::move(hooks)),
      _tapHandlers(std::move(tapHandlers)), _logger(u"📗 "_s + _id + u": "_s), _audioPlayer(std::move(player)) {
    FolderScan::Hooks scanHooks{
        // The scan sorts the tracks on its workers; the old library is freed there too.
        .setMusicItems =
            [this](MusicItemList list) {
                // Two statements: the order in which arguments are evaluated is unspecified.
                MusicItemList old = std::exchange(musicItems, std::move(list));
                releaseOnWorker(std::move(old), std::exchange(_titleOrdered, musicItems));
            },
        .musicItems = [this] { return musicItems; },
        .reloadPage =
            [this] {
                loadCurrPage();
                updateCurrPage();
            },
        .isTitleOrder = true,
    };
    _scan = std::make_unique<FolderScan>(CacheConfig(_config.cachedInfoFilepath()), *_audioPlayer, std::move(scanHooks),
                                         _logger.prefix());
}

FsSource::~FsSource() = default;

// ---- Reloading

PlaylistHandler* FsSource::_handler() {
    // Tracks of another folder source ask this one for their menus before it was ever shown.
    if (!_playlistHandler && _hooks.isSourceDirValid() && !playlistsDirPath().isEmpty())
        _playlistHandler = std::make_unique<PlaylistHandler>(_config, *this);
    return _playlistHandler.get();
}

std::function<QStringList()> FsSource::_fileLister(const QString& dir) const {
    if (!_hooks.fetchMusicFiles) return [dir] { return fetchMusicFilePaths(dir); };
    return [fetch = _hooks.fetchMusicFiles, dir] {
        QStringList paths;
        const QFileInfoList files = fetch(dir);
        paths.reserve(files.size());
        for (const QFileInfo& f : files) paths.append(f.filePath());
        return paths;
    };
}

QCoro::Task<> FsSource::_scanAsync(QString dir, std::function<QStringList()> listFiles) {
    // A call while a scan runs is refused: the running scan fills the library, not from this list.
    const bool runs = !_scan->isLoadingMusicItems();
    const QPointer<FsSource> self(this);
    auto scan = _scan->loadListedMusicItemsAsync(dir, std::move(listFiles));
    QStringList paths = co_await std::move(scan);
    if (runs && self) _files = std::move(paths);
}

void FsSource::_checkIsMusicItemsEmpty() {
    _errorText = _scan->checkIsMusicItemsEmpty(musicItems, musicDirPath()).value_or(QString());
}

QCoro::Task<> FsSource::reloadAsync() {
    if (!_hooks.isSourceDirValid()) co_return;
    const QPointer<FsSource> self(this);
    _errorText.clear();
    _playlistHandler = std::make_unique<PlaylistHandler>(_config, *this);
    const QString dir = musicDirPath();
    auto scan = _scanAsync(dir, _fileLister(dir));
    co_await std::move(scan);
    if (!self) co_return;
    // While another reload's scan still runs the library is empty for now; that scan's own end
    // decides about the message.
    if (!_scan->isLoadingMusicItems()) _checkIsMusicItemsEmpty();
    ++currMusicPage()->version;
    _setShowPreloader_n(true);
    loadCurrPage();
    _setShowPreloader_n(false);
}

QCoro::Task<> FsSource::chooseSourceAsync() {
    _logger.blue(u"chooseSourceAsync"_s);
    if (!_hooks.isSourceDirValid()) co_return;
    const QPointer<FsSource> self(this);
    _errorText.clear();
    _playlistHandler = std::make_unique<PlaylistHandler>(_config, *this);
    const QString dir = musicDirPath();
    auto listing = runOnWorker(_fileLister(dir));
    QStringList paths = co_await std::move(listing);
    if (!self) co_return;
    if (paths != _files) {
        auto scan = _scanAsync(dir, [paths] { return paths; });
        co_await std::move(scan);
        if (!self) co_return;
    }
    if (!_scan->isLoadingMusicItems()) _checkIsMusicItemsEmpty();
    loadCurrPage();
    _logger.blue(u"End chooseSourceAsync"_s);
}

QCoro::Task<> FsSource::reinitAsync() {
    _currTabIdx = 0;
    _currPageStackKey = _tabs.first();
    _pageStacks = _getEmptyPageStacks();
    auto reload = reloadAsync();
    co_await std::move(reload);
}

bool FsSource::deleteCachedFilesInfoConfig() {
    _scan->discardCacheWrites();
    QFile file(_config.cachedInfoFilepath());
    if (!file.exists() || !file.remove()) {
        _logger.error(u"logger.error deleting cached info files config"_s);
        return false;
    }
    return true;
}

QCoro::Task<> FsSource::setPlaybackSourceAsync(MusicItemPtr track) {
    auto set = _playback.setFileSourceAsync(std::move(track));
    co_await std::move(set);
}

// The record changes in memory; the scan's writer stores it off this thread.
bool FsSource::updateCachedInfoMiDuration(const MusicItem& track, std::function<void(bool written)> written) {
    return _scan->updateDuration(track, std::move(written));
}

