#include "pelloq/Equalizer.h"

#include "pelloq/PelloqPlatform.h"

// Each call keeps the platform alive on its own frame, so an equalizer may go while calls run.
QCoro::Task<int> Equalizer::getNumberOfBands() {
    const auto platform = _platform;
    co_return co_await platform->equalizer.getNumberOfBands(_playerId);
}

QCoro::Task<Json> Equalizer::getLimits() {
    const auto platform = _platform;
    co_return co_await platform->equalizer.getLimits(_playerId);
}

QCoro::Task<> Equalizer::setEnabled(bool isEnabled) {
    const auto platform = _platform;
    co_await platform->equalizer.setEnabled(_playerId, isEnabled);
}

QCoro::Task<> Equalizer::setBand(int bandIndex, Json band) {
    const auto platform = _platform;
    co_await platform->equalizer.setBand(_playerId, bandIndex, std::move(band));
}

QCoro::Task<Json> Equalizer::getBand(int bandIndex) {
    const auto platform = _platform;
    co_return co_await platform->equalizer.getBand(_playerId, bandIndex);
}
