#pragma once

#include <QCoroTask>
#include <QString>

// The computer's name as the operating system reports it.
QCoro::Task<QString> getDeviceName();
