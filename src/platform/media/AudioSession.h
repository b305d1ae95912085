#pragma once

#include <QObject>

// The audio session of the process: whether it means to play, and what the sound server wants of
// it. The server's cork requests reach GStreamer's sink as requests to pause and to play again;
// the composition root hands the native players' requests to onStreamStateRequested and they come
// out as interruptions. Linux tells a player nothing when headphones are unplugged (the server
// moves the stream to the next sink itself), so `becomingNoisy` has no source here. One per
// process, made by the root. UI thread only.
class AudioSession : public QObject {
    Q_OBJECT
public:
    enum class InterruptionType { pause, duck, unknown };
    Q_ENUM(InterruptionType)

    explicit AudioSession(QObject* parent = nullptr) : QObject(parent) {}

    // The system is about to play. The sound server never refuses a stream, so the answer is true.
    bool activate();
    // Nothing plays any more; interruptions are no longer reported.
    bool deactivate();
    bool isActive() const { return _isActive; }

    // A player's sink was asked to pause (the stream was corked) or to play again (uncorked).
    void onStreamStateRequested(bool playing);

Q_SIGNALS:
    void interruption(AudioSession::InterruptionType type, bool begin);
    // Headphones were unplugged.
    void becomingNoisy();

private:
    bool _isActive = false;
};
