#include "view/ViewLog.h"

#include "logic/Logger.h"

void ViewLog::view(const QString& message) const { gLogger().view(message); }

void ViewLog::build(const QString& message) const { gLogger().build(message); }

void ViewLog::debug(const QString& message) const { gLogger().debug(message); }

void ViewLog::blue(const QString& message) const { gLogger().blue(message); }
