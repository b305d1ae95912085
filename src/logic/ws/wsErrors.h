#pragma once

#include <QString>

// The error names an "ERROR" message carries, exchanged exactly as written.
namespace wsError {
inline constexpr const char* pathAccess = "PathAccessException";     // with the file name
inline constexpr const char* pathNotFound = "PathNotFoundException"; // with the file name
inline constexpr const char* fileSystem = "FileSystemException";
inline constexpr const char* fetchDirectoryFiles = "FetchDirectoryFilesException"; // with the extension
inline constexpr const char* undefined = "UndefindException";

// Whether an error of this name carries a "message".
bool carriesMessage(const QString& name);
// The name's text in the current language; an unknown name is its own text.
QString text(const QString& name);
} // namespace wsError
