#pragma once

#include "logic/Json.h"

#include <QCoroTask>
#include <QString>

#include <memory>

class PelloqPlatform;

// The equalizer of one native player; every call goes through the platform's EqualizerPlatform.
class Equalizer {
public:
    Equalizer(std::shared_ptr<PelloqPlatform> platform, QString playerId)
        : _platform(std::move(platform)), _playerId(std::move(playerId)) {}

    QCoro::Task<int> getNumberOfBands();
    QCoro::Task<Json> getLimits();
    QCoro::Task<> setEnabled(bool isEnabled);
    QCoro::Task<> setBand(int bandIndex, Json band);
    // At least "gain" and "frequency"; a missing answer fails.
    QCoro::Task<Json> getBand(int bandIndex);

private:
    std::shared_ptr<PelloqPlatform> _platform;
    QString _playerId;
};
