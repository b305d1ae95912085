#pragma once

#include "logic/Logger.h"

#include <QObject>
#include <QString>

class AppState;
class Playback;
class TapHandlers;

// What the player bars and the now-playing page ask of the tap handlers and the sources.
class PlayerTaps : public QObject {
    Q_OBJECT
public:
    PlayerTaps(AppState& appState, Playback& playback, TapHandlers& taps, QObject* parent = nullptr);

    // The current track's actions.
    Q_INVOKABLE void showCurrentItemActions();
    // Sends `event` with the current track's JSON form to its source; the placeholder track sends
    // nothing, and a source that is gone only logs.
    Q_INVOKABLE void sendCurrentTrackEvent(const QString& event);
    // "TapArtistTitle" with {"musicItem": the current track}.
    Q_INVOKABLE void tapArtistTitle();

private:
    Logger _logger{QStringLiteral("PlayerTaps: ")};
    AppState& _appState;
    Playback& _playback;
    TapHandlers& _taps;
};
