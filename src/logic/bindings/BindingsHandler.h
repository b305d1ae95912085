#pragma once

#include "logic/Json.h"
#include "logic/Logger.h"
#include "logic/bindings/KeyBinding.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class KeyboardHandler;
struct FileRead;
struct MovedAside;

// The user's key mappings (<appDir>/keyMappings.json: action name to key strings) attached to the
// bindings of every focus state, and the registration of one state's bindings at a time.
class BindingsHandler {
public:
    using Mappings = QList<std::pair<QString, QStringList>>;

    // Reads the mappings at once; `keyboard` must outlive the handler.
    BindingsHandler(QString filepath, KeyboardHandler& keyboard);
    BindingsHandler(const BindingsHandler&) = delete;
    BindingsHandler& operator=(const BindingsHandler&) = delete;

    // The 21 mappings written when the file is missing or damaged, in their order.
    static Json defaultMappings();

    void loadMappings();
    // Gives each binding whose action the mappings name that entry's key strings, and takes it in
    // under its full name. Called once, with the bindings of all focus states.
    void addMappedBindingsByName(const Json& mappings, const KeyBindingList& bindings);

    // (De)activates every binding of the namespace (a focus state's name).
    void activate(const QString& nameSpace);
    void deactivate(const QString& nameSpace);

    // Action to keys, for the key-bindings table.
    Mappings getUserMappings() const;
    // The actions, each once, whose keys hold the key string: the conflict check.
    QStringList getMappingNamesByKeyCodes(const QString& keyString) const;
    // Deactivates every active binding; answers their full names.
    QStringList disable();
    // Activates the bindings that disable() answered, as far as they belong to the current namespace.
    void enable(const QStringList& names);

    void addMapping(const QString& action, const QString& keyString);
    void removeMapping(const QString& action, const QString& keyString);
    void changeMapping(const QString& action, const QString& oldKeyString, const QString& newKeyString);

    KeyBindingList _findKeyBindings(const QString& action) const;
    bool _saveMappings();

    // The binding under a full name ("Input.prev_suggestion"); null when none.
    KeyBindingPtr binding(const QString& fullName) const;
    // Full names in the order they were taken in.
    QStringList bindingNames() const;

    const QString& filepath() const { return _filepath; }
    // The decoded file: an object of action names.
    const Json& keyMappings() const { return _keyMappings; }
    // The default mappings could not be written.
    bool writeFailed = false;

private:
    void _forEachOfNamespace(const QString& nameSpace, void (KeyBinding::*step)());
    // The file's bytes, or why they cannot be read (logged: nothing there, what stands there instead).
    FileRead _readFile();
    // Damaged files, and whatever else stands in the file's place, are kept under "<name>.bad-<stamp>": moved when the defaults replace them,
    // copied (once per content) when they stay in use. Answer whether it worked.
    bool _moveAside();
    bool _copyAside(const QByteArray& bytes);
    // Logs where the damaged file was kept, or why it could not be; true when it was.
    bool _toldKept(const MovedAside& kept);

    // Full name and binding, in insertion order.
    QList<std::pair<QString, KeyBindingPtr>> _bindings;
    QString _filepath;
    Json _keyMappings = Json::object();
    KeyboardHandler& _keyboard;
    // The namespace activated last: the current focus state's.
    QString _currentNamespace;
    // Set from disable() to enable(): the namespace that was current when the bindings were suspended.
    std::optional<QString> _disabledNamespace;
    Logger _logger{QStringLiteral("BindingsHandler: ")};
};
