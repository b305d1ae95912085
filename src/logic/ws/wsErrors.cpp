/*
 * Maps the protocol's error names to texts in the user's language and tells which names come with
 * a detail, comparing them exactly, case included.
 */
#include "logic/ws/wsErrors.h"

#include "logic/lang/Lang.h"

namespace wsError {

// Names not listed here, unknown ones included, answer false.
bool carriesMessage(const QString& name) {
    return name == QLatin1String(pathAccess) || name == QLatin1String(pathNotFound) ||
           name == QLatin1String(fetchDirectoryFiles);
}

QString text(const QString& name) {
    // Looked up at each use: the language may change between runs.
    const Lang& l = lang();
    if (name == QLatin1String(pathAccess)) return l.Unable_to_access_path;
    if (name == QLatin1String(pathNotFound)) return l.Path_not_found;
    if (name == QLatin1String(fileSystem)) return l.File_system_error;
    if (name == QLatin1String(fetchDirectoryFiles)) return l.Unable_to_read_directory;
    if (name == QLatin1String(undefined)) return l.Undefind_error;
    return name;
}

} // namespace wsError
