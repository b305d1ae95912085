/*
 * Reads the user's key mappings, attaches their key strings to bindings, and registers or
 * unregisters those bindings by focus state. The JSON object loaded in the constructor is only the
 * source: addMappedBindingsByName fills _bindings from what it is given, and from then on the
 * lookups, the edits and the save work on _bindings, not on _keyMappings. Full names such as
 * "BodyNav.choose" tie this together: the part before the dot selects what activate and deactivate
 * touch, the part after it what an edit touches. disable and enable bracket a suspension, during
 * which activate only records the namespace.
 */
#include "logic/bindings/BindingsHandler.h"

#include "logic/KeyboardHandler.h"
#include "logic/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// An empty list passes, so an action can be mapped to no key at all and still be taken in.
bool isStringList(const Json& value) {
    if (!value.is_array()) return false;
    for (const Json& element : value) {
        if (!element.is_string()) return false;
    }
    return true;
}

// Expects a value that passed isStringList: get<std::string> throws on an element of another type.
QStringList toStringList(const Json& value) {
    QStringList list;
    for (const Json& element : value) list.append(QString::fromStdString(element.get<std::string>()));
    return list;
}

Json toJson(const QStringList& list) {
    Json array = Json::array();
    for (const QString& key : list) array.push_back(key.toStdString());
    return array;
}

// Bytes that are not valid UTF-8 are replaced instead of making dump throw, so one odd key string
// cannot stop a save.
QString jsonText(const Json& json) {
    return QString::fromStdString(json.dump(2, ' ', false, Json::error_handler_t::replace));
}
} // namespace

BindingsHandler::BindingsHandler(QString filepath, KeyboardHandler& keyboard)
    : _filepath(std::move(filepath)), _keyboard(keyboard) {
    // Loading logs and may set writeFailed, so it has to wait for the body, where both members
    // already have their initial values.
    loadMappings();
}

Json BindingsHandler::defaultMappings() {
    // A list of pairs that each begin with a string becomes a JSON object and each inner list an
    // array, so even a single key such as {"Enter"} passes isStringList.
    return Json{
        {"choose", {"Enter"}},
        {"focus_left_pane", {"<Ctrl>-H"}},
        {"focus_right_pane", {"<Ctrl>-L"}},
        {"show_item_dialog", {"I"}},
        {"back", {"<Ctrl>-O"}},
        {"to_prev_tab", {"H", "Arrow Left", "<Ctrl>-<Shift>-Tab"}},
        {"to_next_tab", {"L", "Arrow Right", "<Ctrl>-Tab"}},
        {"focus_search", {"/"}},
        {"focus_up", {"K", "Arrow Up"}},
        {"focus_down", {"J", "Arrow Down"}},
        {"to_top", {"G"}},
        {"to_bottom", {"<Shift>-G"}},
        {"toggle_playback", {"T"}},
        {"play_prev", {"P"}},
        {"play_next", {"N"}},
        {"shuffle", {"S"}},
        {"toggle_repeat", {"R"}},
        {"show_current_item_dialog", {"<Shift>-I"}},
        {"unfocus", {"Escape"}},
        {"prev_suggestion", {"<Ctrl>-P"}},
        {"next_suggestion", {"<Ctrl>-N"}},
    };
}

FileRead BindingsHandler::_readFile() {
    // A FIFO or a device in its place could block or never end: only a regular file is opened.
    FileRead read = readRegularFile(_filepath);
    if (read.bytes) return read;
    if (read.isMissing) _logger.error(QStringLiteral("No key mappings file at ") + _filepath);
    else if (read.isNotRegular) _logger.error(_filepath + QStringLiteral(" is ") + read.failure + QStringLiteral(", not a regular file"));
    else _logger.error(QStringLiteral("Cannot read ") + _filepath + QStringLiteral(": ") + read.failure);
    return read;
}

// Ends with usable mappings whatever the file holds. A JSON object is taken as it stands; the
// other outcomes (no file, unreadable, not JSON, not an object) fall through to the defaults,
// which are also written to the path unless something there could not be moved away.
void BindingsHandler::loadMappings() {
    const FileRead read = _readFile();
    if (read.bytes) {
        try {
            Json parsed = parseJson(*read.bytes);
            if (parsed.is_object()) {
                // A value that is not a list of keys is skipped, and the next save would drop it.
                for (const auto& [action, value] : parsed.items()) {
                    // With {"shuffle": 5, "back": ["B"]} the 5 fails here and the whole file is
                    // copied; one copy holds every bad entry, hence the break. The object is still
                    // used, and addMappedBindingsByName passes over shuffle.
                    if (!isStringList(value)) {
                        _copyAside(*read.bytes);
                        break;
                    }
                }
                _keyMappings = std::move(parsed);
                return;
            }
            _logger.error(_filepath + QStringLiteral(" does not hold a JSON object"));
        } catch (const std::exception& e) {
            _logger.error(QStringLiteral("Cannot decode ") + _filepath + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
    }
    _logger.error(QStringLiteral("Using defaultMappings"));
    _keyMappings = defaultMappings();
    // A blank file has nothing worth keeping, so like a missing one it is overwritten without a
    // move.
    const bool holdsNothing = read.bytes && read.bytes->trimmed().isEmpty();
    // The order of the tests matters: _moveAside is reached only when there is something to keep,
    // and its failure prevents the write below, which would replace the user's file.
    if (!read.isMissing && !holdsNothing && !_moveAside()) {
        // What stands there stays rather than being lost; the defaults live in memory.
        writeFailed = true;
        return;
    }
    if (!writeToFile(_filepath, jsonText(_keyMappings))) {
        _logger.error(QStringLiteral("Couldn't write the default mappings to ") + _filepath);
        writeFailed = true;
    }
}

bool BindingsHandler::_moveAside() { return _toldKept(moveAside(_filepath)); }

bool BindingsHandler::_copyAside(const QByteArray& bytes) {
    const QFileInfo info(_filepath);
    // The same damage seen at every start is kept once.
    const QStringList pattern{info.fileName() + QStringLiteral(".bad-*")};
    for (const QFileInfo& kept : info.dir().entryInfoList(pattern, QDir::Files)) {
        QFile file(kept.filePath());
        // Sizes are compared first, so only a copy of equal length is opened and read.
        if (kept.size() == bytes.size() && file.open(QIODevice::ReadOnly) && file.readAll() == bytes) return true;
    }
    const QString aside = asidePath(_filepath);
    QFile file(_filepath);
    // QFile::copy refuses an existing target, so an earlier copy is not overwritten.
    return _toldKept(file.copy(aside) ? MovedAside{aside, {}} : MovedAside{std::nullopt, file.errorString()});
}

bool BindingsHandler::_toldKept(const MovedAside& kept) {
    if (kept.aside) _logger.warn(QStringLiteral("Damaged key mappings kept as ") + *kept.aside);
    else _logger.error(QStringLiteral("Damaged key mappings could not be kept aside (") + kept.failure + QLatin1Char(')'));
    return bool(kept.aside);
}

// Several bindings match an entry when more than one focus state has the action, and each gets the
// same keys. Bindings that no entry names stay out of _bindings and get no keyboard here. The
// names must already carry the state prefix, because they are copied into _bindings and activation
// searches by them.
void BindingsHandler::addMappedBindingsByName(const Json& mappings, const KeyBindingList& bindings) {
    if (!mappings.is_object()) return;
    for (const auto& [key, value] : mappings.items()) {
        const QString action = QString::fromStdString(key);
        KeyBindingList matching;
        for (const KeyBindingPtr& binding : bindings) {
            if (binding->getName() == action) matching.append(binding);
        }
        if (matching.isEmpty()) {
            _logger.warn(QStringLiteral("not found name=") + action);
            continue;
        }
        if (!isStringList(value)) {
            _logger.error(QStringLiteral("Bindings: name=") + action);
            continue;
        }
        const QStringList keys = toStringList(value);
        for (const KeyBindingPtr& binding : matching) {
            // Appends instead of replacing, so a second call with the same binding would double
            // its keys.
            binding->keys.append(keys);
            binding->keyboard = &_keyboard;
            // A full name stands once in _bindings: a later binding of the same name takes over
            // the earlier one's position.
            auto entry = std::find_if(_bindings.begin(), _bindings.end(),
                                      [&](const auto& named) { return named.first == binding->name; });
            if (entry != _bindings.end()) entry->second = binding;
            else _bindings.append({binding->name, binding});
        }
    }
}

// The dot belongs to the prefix, so a namespace does not match a longer one that begins alike:
// "Body." does not fit "BodyNav.choose".
void BindingsHandler::_forEachOfNamespace(const QString& nameSpace, void (KeyBinding::*step)()) {
    const QString prefix = nameSpace + QLatin1Char('.');
    for (const auto& [name, binding] : _bindings) {
        if (name.startsWith(prefix)) (binding.get()->*step)();
    }
}

void BindingsHandler::activate(const QString& nameSpace) {
    _logger.debug(QStringLiteral("namespace=") + nameSpace);
    // Recorded before the suspension check, since enable compares it with the namespace at
    // suspension. The namespace being left is not deactivated here; that takes a separate call of
    // deactivate.
    _currentNamespace = nameSpace;
    // While the editor holds the bindings suspended, a state change only moves the namespace.
    if (_disabledNamespace) return;
    _forEachOfNamespace(nameSpace, &KeyBinding::activate);
}

void BindingsHandler::deactivate(const QString& nameSpace) {
    _forEachOfNamespace(nameSpace, &KeyBinding::deactivate);
}

// Bindings of several states that share an action fold into one row: it stays where the first was
// met and takes the keys of the last. In "Input.prev_suggestion" the dot is at 5, so the action
// starts at 6.
BindingsHandler::Mappings BindingsHandler::getUserMappings() const {
    Mappings mappings;
    for (const auto& [name, binding] : _bindings) {
        const QString action = name.mid(name.indexOf(QLatin1Char('.')) + 1);
        auto entry = std::find_if(mappings.begin(), mappings.end(), [&](const auto& m) { return m.first == action; });
        if (entry != mappings.end()) entry->second = binding->keys;
        else mappings.append({action, binding->keys});
    }
    return mappings;
}

// Compares whole key strings, case included: "K" does not match "<Ctrl>-K".
QStringList BindingsHandler::getMappingNamesByKeyCodes(const QString& keyString) const {
    QStringList names;
    for (const auto& [name, binding] : _bindings) {
        if (binding->keys.contains(keyString) && !names.contains(binding->getName())) names.append(binding->getName());
    }
    return names;
}

QStringList BindingsHandler::disable() {
    _logger.green(QStringLiteral("disable"));
    QStringList names;
    for (const auto& [name, binding] : _bindings) {
        if (!binding->active) continue;
        binding->deactivate();
        names.append(name);
    }
    // A second disable before enable keeps the namespace of the first. It finds nothing active and
    // answers an empty list, so enable needs the names from the first call.
    if (!_disabledNamespace) _disabledNamespace = _currentNamespace;
    return names;
}

void BindingsHandler::enable(const QStringList& names) {
    _logger.green(QStringLiteral("enable"));
    // Ends the suspension before anything is activated. If the bindings were suspended in BodyNav
    // and that is still current, the given names are activated; if the namespace has become Input
    // meanwhile, the names are ignored and all Input bindings are activated.
    const std::optional<QString> disabledIn = std::exchange(_disabledNamespace, std::nullopt);
    if (disabledIn && *disabledIn != _currentNamespace) {
        // The focus moved while suspended: what was active then belongs to a state left since.
        _forEachOfNamespace(_currentNamespace, &KeyBinding::activate);
        return;
    }
    for (const QString& name : names) {
        const KeyBindingPtr found = binding(name);
        if (!found) {
            _logger.warn(QStringLiteral("enable: not found name=") + name);
            continue;
        }
        found->activate();
    }
}

// The leading dot makes the whole action name count: ".choose" fits "BodyNav.choose", but not an
// action that merely ends in those letters.
KeyBindingList BindingsHandler::_findKeyBindings(const QString& action) const {
    KeyBindingList found;
    const QString suffix = QLatin1Char('.') + action;
    for (const auto& [name, binding] : _bindings) {
        if (name.endsWith(suffix)) found.append(binding);
    }
    return found;
}

void BindingsHandler::addMapping(const QString& action, const QString& keyString) {
    const KeyBindingList found = _findKeyBindings(action);
    if (found.isEmpty()) {
        _logger.warn(QStringLiteral("addMapping: not found name=") + action);
        return;
    }
    for (const KeyBindingPtr& binding : found) {
        binding->keys.append(keyString);
        // Activating again registers the codes of the longer list; an inactive binding gets the
        // new key at its next activation.
        if (binding->active) binding->activate();
    }
    _saveMappings();
}

void BindingsHandler::removeMapping(const QString& action, const QString& keyString) {
    const KeyBindingList found = _findKeyBindings(action);
    if (found.isEmpty()) {
        _logger.warn(QStringLiteral("removeMapping: not found name=") + action);
        return;
    }
    for (const KeyBindingPtr& binding : found) {
        const bool wasActive = binding->active;
        // Codes are built from the current keys, so unregistering must come before the key goes;
        // afterwards its code would no longer be produced and would stay registered.
        if (wasActive) binding->deactivate();
        binding->keys.removeOne(keyString);
        if (wasActive) binding->activate();
    }
    _saveMappings();
}

void BindingsHandler::changeMapping(const QString& action, const QString& oldKeyString, const QString& newKeyString) {
    const KeyBindingList found = _findKeyBindings(action);
    const bool held = std::any_of(found.begin(), found.end(),
                                  [&](const KeyBindingPtr& binding) { return binding->keys.contains(oldKeyString); });
    // Checked over all bindings first, so an unknown key leaves both the bindings and the file
    // untouched.
    if (!held) {
        _logger.warn(QStringLiteral("changeMapping: ") + action + QStringLiteral(" has no key ") + oldKeyString);
        return;
    }
    for (const KeyBindingPtr& binding : found) {
        const qsizetype at = binding->keys.indexOf(oldKeyString);
        if (at < 0) continue;
        const bool wasActive = binding->active;
        if (wasActive) binding->deactivate();
        // Replaced in place, so the new key keeps the old one's position in the list.
        binding->keys[at] = newKeyString;
        if (wasActive) binding->activate();
    }
    _saveMappings();
}

// Builds the file from _bindings: entries that no binding took in are left out, and bindings that
// share an action write the same entry, the last one winning.
bool BindingsHandler::_saveMappings() {
    Json mappings = Json::object();
    for (const auto& [name, binding] : _bindings) mappings[binding->getName().toStdString()] = toJson(binding->keys);
    return writeToFile(_filepath, jsonText(mappings));
}

KeyBindingPtr BindingsHandler::binding(const QString& fullName) const {
    for (const auto& [name, binding] : _bindings) {
        if (name == fullName) return binding;
    }
    return nullptr;
}

QStringList BindingsHandler::bindingNames() const {
    QStringList names;
    for (const auto& named : _bindings) names.append(named.first);
    return names;
}
