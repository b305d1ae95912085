#pragma once
// The ids of the application state's folder sources, shared by the files of `AppState`.

#include <QString>

namespace appStateIds {
inline const QString fsSourceId = QStringLiteral("FsSource");
inline const QString tempFsSourceId = QStringLiteral("TempFsSource");
} // namespace appStateIds
