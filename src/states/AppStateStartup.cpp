/*
 * Brings the application state up step by step and finally plays a file named on the command line.
 * _initAsync awaits the steps one after another and contains their failures, so a later step runs
 * even if an earlier one failed; it ends by setting _isInitDone and emitting initDone. The
 * permission step can be repeated through grantAudioAccess. The equalizer is set band by band from
 * the settings, and what it reports back is kept as JSON in _eqSettings. The state may be
 * destroyed during a wait, so a QPointer is tested before members are used again.
 */
#include "states/AppState.h"

// The start-up chain of the application state: audio access, the first source, the equalizer,
// the plugins, their folders' watch and a file from the command line.
#include "states/appStateIds.h"

#include "logic/Completion.h"
#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/fs/scan.h"
#include "logic/fs/watchSubDirs.h"
#include "logic/lang/Lang.h"
#include "logic/playback/Playback.h"
#include "logic/utils_host.h"
#include "pelloq/AudioPlayer.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <array>

using namespace Qt::StringLiterals;


namespace {
// Hz by band number; a band's bandwidth is its frequency / 1.5.
constexpr std::array<int, 10> bandFrequencies{32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

QString boolWord(bool value) { return value ? u"true"_s : u"false"_s; }

// Call it inside a catch block: the text comes from std::current_exception, which is null
// elsewhere.
void logStepFailure(Logger& logger, const QString& step) {
    logger.error(u"Start-up step \""_s + step + u"\" failed: "_s + exceptionText(std::current_exception()));
}
} // namespace

// ---- Start-up chain

QCoro::Task<bool> AppState::tryGrantAudioAccess() {
    const QPointer<AppState> self(this);
    // A request function set in the links takes the place of the general one.
    auto asking = _links.requestAudioPermission ? _links.requestAudioPermission() : requestAudioPermission();
    const bool granted = co_await std::move(asking);
    // The answer is still passed on when the state is gone; just the member and the log are left
    // alone.
    if (!self) co_return granted;
    _isAudioGranted = granted;
    _logger.log(u"Is audio access granted: "_s + boolWord(granted));
    co_return granted;
}

QCoro::Task<> AppState::_grantAndNotify() {
    const QPointer<AppState> self(this);
    auto asking = tryGrantAudioAccess();
    co_await std::move(asking);
    if (self) Q_EMIT changed();
}

// For callers that cannot await: the answer shows later, when _grantAndNotify emits changed.
void AppState::grantAudioAccess() { startWithoutWaiting(_grantAndNotify(), u"tryGrantAudioAccess"_s, _logger); }

QCoro::Task<> AppState::_initAsync() {
    const QPointer<AppState> self(this);
    // Each step stands alone: a failure is logged and the next step still runs.
    try {
        auto granting = tryGrantAudioAccess();
        co_await std::move(granting);
    } catch (...) {
        if (self) logStepFailure(_logger, u"audio permission"_s);
    }
    if (!self) co_return;
    try {
        // Comes before the plugins are loaded, so opening the first source does not wait for them.
        auto changing = changeSource(currentSourceId());
        co_await std::move(changing);
    } catch (...) {
        if (self) logStepFailure(_logger, u"open source"_s);
    }
    if (!self) co_return;
    {
        // No try is needed for the equalizer's failures: _initEqualizerSettingsAsync turns them
        // into a value, and _initEqSettingsAsync simply returns on one.
        auto eq = _initEqSettingsAsync();
        co_await std::move(eq);
    }
    if (!self) co_return;
    try {
        auto loading = _loadPlugins();
        co_await std::move(loading);
    } catch (...) {
        if (self) logStepFailure(_logger, u"load plugins"_s);
    }
    if (!self) co_return;
    if (_config.getBool("isAutoCheckPluginUpdates", false)) {
        try {
            auto checking = _pluginManager.checkPluginUpdatesAsync();
            co_await std::move(checking);
        } catch (...) {
            if (self) logStepFailure(_logger, u"check plugin updates"_s);
        }
        if (!self) co_return;
    }
    if (_config.getBool("isWatchPluginDirs", false)) {
        try {
            // Set up after the first load, so the watcher cannot start a reload while that load is
            // still running.
            _watchPluginDirs();
        } catch (...) {
            // This handler does not test self, because nothing has been awaited since the last
            // test.
            logStepFailure(_logger, u"watch plugin folders"_s);
        }
    }
    // Emitted before the file is played, so listeners see the loaded plugins without waiting for
    // playback.
    Q_EMIT changed();
    try {
        auto playing = _playCliMiIf();
        co_await std::move(playing);
    } catch (...) {
        if (self) logStepFailure(_logger, u"play command-line file"_s);
    }
    if (!self) co_return;
    // Set before the signal, so a slot that reads the flag already finds it true.
    _isInitDone = true;
    Q_EMIT initDone();
}

// Reloads the plugins when their folder is changed from outside. The watcher's callback does not
// reload by itself: it hands the manager a second callback, which asks whether the change was
// foreign once the player's own changes have ended. Both test self, as the state may go between
// the two.
void AppState::_watchPluginDirs() {
    const QPointer<AppState> self(this);
    _pluginsWatcher = watchSubDirs(
        _pluginManager.pluginsDir(),
        [self] {
            // A deletion or an install of the player's own has been taken in for its plugin alone.
            if (!self) return;
            self->_pluginManager.whenOwnFolderChangesEnd([self] {
                if (self && self->_pluginManager.isFolderChangedFromOutside())
                    startWithoutWaiting(self->reloadPlugins(), u"reloadPlugins"_s, self->_logger);
            });
        },
        this, _links.pluginsWatchClock);
}

// On an error _eqSettings keeps its former value; the error has been logged where it arose.
QCoro::Task<> AppState::_initEqSettingsAsync() {
    const QPointer<AppState> self(this);
    auto reading = _initEqalizerSettingsAsync();
    auto [settings, error] = co_await std::move(reading);
    if (!self || error) co_return;
    _logger.log(u"EqSettings: "_s + QString::fromStdString(settings.dump()));
    _eqSettings = std::move(settings);
}

// Sets up the equalizer and answers its settings, or an empty object together with the error.
// Failures of the player come back in the pair instead of being thrown, so the caller must look at
// its second half.
QCoro::Task<std::pair<Json, std::exception_ptr>> AppState::_initEqalizerSettingsAsync() {
    // The state may go while a call waits (the process ends in the middle of start-up): nothing
    // of it is touched then, not even to log.
    const QPointer<AppState> self(this);
    // Throwing leaves the sequence from any point, the band loop included. The catch below turns
    // it into an error pair and, as self is null then, skips the log.
    const auto ensureAlive = [&self] {
        if (!self) throw AppException(u"The application state is gone"_s);
    };
    try {
        const AudioPlayer& player = _playback.player().audioPlayer();
        // The equalizer is asked for only after the player has been created.
        auto creating = player.waitCreated();
        co_await std::move(creating);
        ensureAlive();
        Equalizer* equalizer = _playback.equalizer();
        if (!equalizer) throw AppException(u"The player has no equalizer"_s);
        auto counting = equalizer->getNumberOfBands();
        const int numBands = co_await std::move(counting);
        ensureAlive();
        auto limiting = equalizer->getLimits();
        Json limits = co_await std::move(limiting);
        ensureAlive();
        const bool enabled = _config.getBool("isEqEnabled", false);
        auto enabling = equalizer->setEnabled(enabled);
        co_await std::move(enabling);
        ensureAlive();
        Json bands = Json::array();
        for (int i = 0; i < numBands; ++i) {
            // The table covers bands 0 to 9. A player that reports 12 bands fails at i = 10
            // instead of reading past the end; the first ten are set by then, but no settings are
            // returned.
            if (i >= int(bandFrequencies.size())) throw AppException(u"No frequency for band %1"_s.arg(i));
            const int frequency = bandFrequencies[size_t(i)];
            Json shape = Json::object();
            // Band 3, for example, has the frequency 250 and so a bandwidth of about 166.7 Hz.
            shape["bandwidth"] = frequency / 1.5;
            shape["frequency"] = frequency;
            auto shaping = equalizer->setBand(i, std::move(shape));
            co_await std::move(shaping);
            ensureAlive();
            Json gain = Json::object();
            // The key carries the band's number, such as EQ.gain-3; a band without a stored gain
            // gets 0.
            gain["gain"] = _config.getDouble("EQ.gain-" + std::to_string(i), 0.0);
            auto gaining = equalizer->setBand(i, std::move(gain));
            co_await std::move(gaining);
            ensureAlive();
            // The band is read back rather than put together from the values sent, so the list
            // holds what the equalizer reports.
            auto getting = equalizer->getBand(i);
            bands.push_back(co_await std::move(getting));
            ensureAlive();
        }
        Json settings = Json::object();
        settings["isEnabled"] = enabled;
        settings["numBands"] = numBands;
        settings["limits"] = std::move(limits);
        settings["bands"] = std::move(bands);
        co_return std::pair<Json, std::exception_ptr>{std::move(settings), nullptr};
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (self) _logger.error(u"Exception in EqualizerWidget: "_s + exceptionText(error));
        co_return std::pair<Json, std::exception_ptr>{Json::object(), error};
    }
}

// Plays the first argument and ignores further ones; without arguments it does nothing.
QCoro::Task<> AppState::_playCliMiIf() {
    _logger.trace(u"_playCliMiIf()"_s);
    if (_config.cliArgs.isEmpty()) co_return;
    _logger.log(u"cliArgs isNotEmpty"_s);
    auto playing = _playFileFromPath(_config.cliArgs.constFirst());
    co_await std::move(playing);
}

// Finds the loaded track of a file, or answers null. The temporary folder source is searched
// before the main one, so its track wins when both list the file. Tracks without a file path are
// passed over.
MusicItemPtr AppState::_libraryTrackOf(const QString& absolute) const {
    for (const FsSource* source : {_tempFsSource.get(), _fsSource.get()}) {
        if (!source) continue;
        for (const MusicItemPtr& track : source->musicItems) {
            if (!track->filepath) continue;
            const QString& path = *track->filepath;
            // A relative track path is resolved against the working directory before the
            // comparison. An absolute one is compared as text first, which spares building a
            // QFileInfo when it already matches.
            if (path == absolute || (QDir::isRelativePath(path) && QFileInfo(path).absoluteFilePath() == absolute)) return track;
        }
    }
    return nullptr;
}

QCoro::Task<> AppState::_playFileFromPath(QString path) {
    const QPointer<AppState> self(this);
    const QFileInfo file(path);
    if (!file.isFile()) {
        gLogger().warn(u"_playFileFromPath: File "_s + path + u" doesn't exist"_s);
        co_return;
    }
    _logger.log(u"exists "_s + path);
    const QString absolute = file.absoluteFilePath();
    _logger.log(u"absolute "_s + absolute);
    // Lower case lets SONG.MP3 pass. The suffix is the part after the last dot, so song.mp3.txt is
    // refused.
    const QString suffix = file.suffix().toLower();
    if (suffix != u"mp3"_s && suffix != u"m4a"_s) {
        gLogger().warn(u"_playFileFromPath: Not an MP3 or M4A file: "_s + absolute);
        co_return;
    }
    // The folder's scan has read the file already (its tags, and its frames when nothing else
    // tells its length): its track is played, and what playing learns shows in the list.
    MusicItemList tracks;
    if (MusicItemPtr track = _libraryTrackOf(absolute)) {
        tracks.append(std::move(track));
    } else {
        // Reading the file waits, so self is tested below before the playback is touched.
        auto reading = getMusicItemsAsync(QStringList{absolute});
        tracks = co_await std::move(reading);
    }
    if (!self || tracks.isEmpty()) co_return;
    // playNext relies on the tracks having just been put next in the queue, so these two calls
    // belong together in this order.
    _playback.addAllNext_n(tracks);
    auto playing = _playback.playNext();
    co_await std::move(playing);
    if (self) _logger.log(u"played "_s + tracks.constFirst()->title());
}
