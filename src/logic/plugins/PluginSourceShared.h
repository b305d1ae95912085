#pragma once
// What the two halves of a plugin's music source share: the script head of the code it runs, the
// log of work that may end after the source is gone, and running code without waiting for it.

#include "logic/IsolateMessager.h"
#include "logic/Logger.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace pluginSourceShared {
extern const QString jsHead;
// The log of work that may end after its source is gone (pool requests, picture fetches).
Logger& detachedLogger();
QCoro::Task<> runDetached(std::shared_ptr<DartJsProxy> proxy, QString code);
} // namespace pluginSourceShared
