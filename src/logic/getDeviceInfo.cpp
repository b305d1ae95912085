/*
 * Answers the host name as a coroutine; an empty name throws AppException instead.
 */
#include "logic/getDeviceInfo.h"

#include "logic/Exception.h"

#include <QSysInfo>

QCoro::Task<QString> getDeviceName() {
    const QString name = QSysInfo::machineHostName();
    if (name.isEmpty()) throw AppException(QStringLiteral("Device name is unavailable"));
    co_return name;
}
