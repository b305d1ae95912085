#pragma once

#include <QCoroTask>
#include <QString>

class Logger;

// Starts a task without waiting for it. The task runs on; its exception is logged under `where`
// instead of being lost or reaching the event loop.
void startWithoutWaiting(QCoro::Task<> task, const QString& where);
void startWithoutWaiting(QCoro::Task<> task, const QString& where, Logger& logger);
