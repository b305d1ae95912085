#pragma once

#include <QCoroTask>
#include <QStringList>

// Deletes every path, in order, going on after a failure; true only when every file was
// deleted (a missing file counts as a failure).
QCoro::Task<bool> deleteFilesAsync(QStringList paths);
