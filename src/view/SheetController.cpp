#include "view/SheetController.h"

#include <algorithm>
#include <cmath>

namespace {
double finiteOr(double value, double orElse) { return std::isfinite(value) ? value : orElse; }
} // namespace

SheetController::SheetController(double minSize, QObject* parent)
    : QObject(parent), _minSize(std::clamp(finiteOr(minSize, 0.0), 0.0, 1.0)), _size(_minSize) {
    // Only a running move reports sizes: setting the values of a stopped animation re-reports its
    // value at the time the last move ended, which is then the new target, before the move starts.
    connect(&_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (isMoving()) _setSize(value.toDouble());
    });
}

void SheetController::setBounds(double minSize, double maxSize) {
    const double max = std::clamp(finiteOr(maxSize, 1.0), 0.0, 1.0);
    const double min = std::clamp(finiteOr(minSize, 0.0), 0.0, max);
    if (min == _minSize && max == _maxSize) return;
    _minSize = min;
    _maxSize = max;
    Q_EMIT boundsChanged();
    _setSize(_size);
}

void SheetController::detach() {
    if (_attached == 0) return;
    --_attached;
    Q_EMIT attachedChanged();
}

void SheetController::reset() {
    _animation.stop();
    _setSize(_minSize);
}

void SheetController::animateTo(double target, int durationMs) {
    _animation.stop();
    _animation.setDuration(std::max(1, durationMs));
    _animation.setEasingCurve(durationMs == snapMs ? QEasingCurve::OutCubic : QEasingCurve::OutBack);
    _animation.setStartValue(_size);
    _animation.setEndValue(std::clamp(finiteOr(target, _minSize), _minSize, _maxSize));
    _animation.start();
}

void SheetController::dragTo(double size) {
    _animation.stop();
    _setSize(finiteOr(size, _size));
}

void SheetController::snap(double velocity) {
    // A fling of more than a tenth of the height per second decides; otherwise the nearer end.
    double target = _size - _minSize < _maxSize - _size ? _minSize : _maxSize;
    if (velocity > 0.1) target = _maxSize;
    else if (velocity < -0.1) target = _minSize;
    animateTo(target, snapMs);
}

void SheetController::_setSize(double size) {
    const double clamped = std::clamp(size, _minSize, _maxSize);
    if (clamped == _size) return;
    _size = clamped;
    Q_EMIT sizeChanged(clamped);
    const auto listeners = _listeners;
    for (const auto& listener : listeners) listener(clamped);
}
