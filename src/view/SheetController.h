#pragma once

#include <QObject>
#include <QVariantAnimation>

#include <functional>
#include <vector>

// The size of a draggable bottom sheet, as a fraction of the height available to it, between a
// minimum and a maximum. It outlives the sheets built over it: a rebuilt sheet takes it over. A
// program move lasts 200 ms with an ease-out-back curve and a snap 180 ms; the curve overshoots,
// but every size it reports stays within the minimum and the maximum.
class SheetController : public QObject {
    Q_OBJECT
    Q_PROPERTY(double size READ size NOTIFY sizeChanged)
    Q_PROPERTY(double minSize READ minSize NOTIFY boundsChanged)
    Q_PROPERTY(double maxSize READ maxSize NOTIFY boundsChanged)
    Q_PROPERTY(bool isAttached READ isAttached NOTIFY attachedChanged)
public:
    static constexpr int moveMs = 200;
    static constexpr int snapMs = 180;

    explicit SheetController(double minSize, QObject* parent = nullptr);

    double size() const { return _size; }
    double minSize() const { return _minSize; }
    double maxSize() const { return _maxSize; }
    bool isAttached() const { return _attached > 0; }
    // A program move or a snap is under way: it started with the call that asked for it.
    bool isMoving() const { return _animation.state() == QAbstractAnimation::Running; }

    // Every size change, already clamped.
    void addListener(std::function<void(double)> listener) { _listeners.push_back(std::move(listener)); }

    // A sheet built over the controller sets its bounds (a minimum above the maximum is taken as
    // the maximum) and attaches; it detaches when it goes.
    Q_INVOKABLE void setBounds(double minSize, double maxSize);
    Q_INVOKABLE void attach() { ++_attached; Q_EMIT attachedChanged(); }
    Q_INVOKABLE void detach();
    // Back to the initial size (the minimum), without animation.
    Q_INVOKABLE void reset();
    Q_INVOKABLE void animateTo(double target, int durationMs = moveMs);
    Q_INVOKABLE void animateToZero() { animateTo(0.0); }
    Q_INVOKABLE void animateToMax() { animateTo(_maxSize); }
    // The user's drag: follows the pointer, stopping any move.
    Q_INVOKABLE void dragTo(double size);
    // The end of a drag: to the nearer end, or the end the fling points to.
    Q_INVOKABLE void snap(double velocity = 0.0);

Q_SIGNALS:
    void sizeChanged(double size);
    void boundsChanged();
    void attachedChanged();

private:
    void _setSize(double size);

    double _minSize;
    double _maxSize = 1.0;
    double _size;
    int _attached = 0;
    QVariantAnimation _animation;
    std::vector<std::function<void(double)>> _listeners;
};
