/*
 * Turns taps on the player into calls on the tap handlers, or into events for the source the
 * current track belongs to. Each method asks the playback for the track at the moment of the tap,
 * so nothing is stored between calls. The three objects it works with are held by reference and
 * must outlive it.
 */
#include "view/PlayerTaps.h"

#include "logic/MusicItem.h"
#include "logic/Source.h"
#include "logic/async.h"
#include "logic/playback/Playback.h"
#include "logic/tapHandlers.h"
#include "states/AppState.h"

using namespace Qt::StringLiterals;

namespace {
// Both ids must match: a track sharing just one of them with the dummy counts as real.
bool isPlaceholder(const MusicItem& track) { return track.id == MusicItem::dummy()->id && track.sourceId == MusicItem::dummy()->sourceId; }
} // namespace

PlayerTaps::PlayerTaps(AppState& appState, Playback& playback, TapHandlers& taps, QObject* parent)
    : QObject(parent), _appState(appState), _playback(playback), _taps(taps) {}

void PlayerTaps::showCurrentItemActions() {
    startWithoutWaiting(_taps.showCurrItemDialog(_playback.getCurrentMusicItem()), u"showCurrItemDialog"_s, _logger);
}

void PlayerTaps::sendCurrentTrackEvent(const QString& event) {
    const MusicItemPtr track = _playback.getCurrentMusicItem();
    if (isPlaceholder(*track)) {
        _logger.log(event + u": no current track"_s);
        return;
    }
    _appState.startSourceEvent(track->sourceId, event, SourceEventArgs(track->toJson()));
}

void PlayerTaps::tapArtistTitle() {
    const MusicItemPtr track = _playback.getCurrentMusicItem();
    if (isPlaceholder(*track)) {
        _logger.log(SourceEvent::TapArtistTitle + u": no current track"_s);
        return;
    }
    // The track goes under a key here, while sendCurrentTrackEvent passes its JSON as the whole
    // data.
    Json data = Json::object();
    data["musicItem"] = track->toJson();
    _appState.startSourceEvent(track->sourceId, SourceEvent::TapArtistTitle, SourceEventArgs(data));
}
