/*
 * Serves the user's key mappings as list rows and edits them through dialogs. Each edit is a
 * coroutine: it asks, waits for the answer, changes the BindingsHandler and reloads the rows.
 * While the key-mapping dialog captures, the keyboard's codes arrive in onKeyCodes, which stores
 * the last accepted combination and the actions it conflicts with. saveCapture then frees that
 * combination, and the waiting add or change assigns it. The model can be deleted during a wait,
 * so the coroutines check a guarded pointer before they touch it again.
 */
#include "view/KeyBindingsModel.h"

#include "logic/KeyboardHandler.h"
#include "logic/async.h"
#include "logic/bindings/BindingsHandler.h"
#include "logic/lang/Lang.h"
#include "states/AppearanceState.h"
#include "view/WindowHost.h"

#include <QPointer>

QMap<KeyboardAction, QString> getActionToLangMap() {
    const Lang& l = lang();
    using A = KeyboardAction;
    return {{A::toggle_playback, l.kb__toggle_playback},
            {A::play_prev, l.kb__play_prev},
            {A::play_next, l.kb__play_next},
            {A::shuffle, l.kb__shuffle},
            {A::toggle_repeat, l.kb__toggle_repeat},
            {A::show_current_item_dialog, l.kb__show_current_item_dialog},
            {A::choose, l.kb__choose},
            {A::focus_up, l.kb__focus_up},
            {A::focus_down, l.kb__focus_down},
            {A::to_bottom, l.kb__to_bottom},
            {A::to_top, l.kb__to_top},
            {A::focus_left_pane, l.kb__focus_left_pane},
            {A::focus_right_pane, l.kb__focus_right_pane},
            {A::to_prev_tab, l.kb__to_prev_tab},
            {A::to_next_tab, l.kb__to_next_tab},
            {A::back, l.kb__back},
            {A::show_item_dialog, l.kb__show_item_dialog},
            {A::focus_search, l.kb__focus_search},
            {A::unfocus, l.kb__unfocus},
            {A::prev_suggestion, l.kb__prev_suggestion},
            {A::next_suggestion, l.kb__next_suggestion}};
}

namespace {
// A name that is no KeyboardAction, or an action without a label in the map, is shown as the name
// itself.
QString labelOf(const QString& action) {
    const std::optional<KeyboardAction> value = tryEnumByName<KeyboardAction>(action);
    return value ? getActionToLangMap().value(*value, action) : action;
}

// Switches every binding off and back on when it goes, whatever ended the wait.
class SuspendedBindings {
public:
    // Takes effect at once: disable() runs while the members are set up, and the names it answers
    // are the ones handed back to enable().
    explicit SuspendedBindings(BindingsHandler& bindings, QObject* owner)
        : _bindings(bindings), _owner(owner), _names(bindings.disable()) {}
    ~SuspendedBindings() {
        // A waiting coroutine can end after the owner is gone, and the reference to the bindings
        // may then dangle.
        if (_owner) _bindings.enable(_names);
    }
    // A copy would switch the bindings on again when the first of the two goes, while the dialog
    // is still open.
    SuspendedBindings(const SuspendedBindings&) = delete;
    SuspendedBindings& operator=(const SuspendedBindings&) = delete;

private:
    BindingsHandler& _bindings;
    QPointer<QObject> _owner; // the bindings live as long as the table's owner
    QStringList _names;
};
} // namespace

const QStringList& KeyBindingsModel::allowedKeys() {
    static const QStringList keys = [] {
        QStringList k;
        for (const char* s : {"1", "!", "2", "@", "3", "#", "4", "$", "5", "%", "6", "^", "7", "&", "8", "*", "9", "(",
                              "0", ")", "`", "~", "-", "_", "=", "+"})
            k.append(QString::fromLatin1(s));
        // Letters are listed in upper case only, so a code ending in "k" is refused while "K" is
        // accepted.
        for (char c = 'A'; c <= 'Z'; ++c) k.append(QString(QLatin1Char(c)));
        for (const char* s : {"[", "{", "]", "}", "\\", "|", ";", ":", "'", "\"", ",", "<", ".", ">", "/", "?", "Enter",
                              "Tab", "Space", "Caps Lock", "Arrow Left", "Arrow Right", "Arrow Down", "Arrow Up"})
            k.append(QString::fromLatin1(s));
        return k;
    }();
    return keys;
}

// Drops the "[...] " part, then strips the modifiers to find the bare key. "[down]
// <Ctrl>-<Shift>-A" loses "[down] ", gives the pieces "<Ctrl>", "<Shift>" and "A", and answers
// "<Ctrl>-<Shift>-A", because "A" is an allowed key. The prefixes are tried once each in the order
// Ctrl, Shift, Alt: "<Shift>-<Ctrl>-A" leaves "<Ctrl>-A" as the key, which is not in the list, so
// the answer is none.
std::optional<QString> KeyBindingsModel::combinationOf(const QString& code) {
    const qsizetype kindEnd = code.indexOf(QLatin1String("] "));
    const QString combination = kindEnd < 0 ? code : code.mid(kindEnd + 2);
    QStringList pieces;
    QString rest = combination;
    for (const char* prefix : {"<Ctrl>-", "<Shift>-", "<Alt>-"}) {
        const QLatin1String p(prefix);
        // A prefix with nothing after it is not stripped, so the key never becomes empty; the bare
        // prefix then fails the check against the allowed keys.
        if (rest.startsWith(p) && rest.size() > p.size()) {
            // Only the trailing dash goes, which leaves "<Alt>" in the form the check below looks
            // for.
            pieces.append(p.chopped(1));
            rest = rest.mid(p.size());
        }
    }
    pieces.append(rest);
    gLogger().log(QStringLiteral("splitted=[") + pieces.join(QStringLiteral(", ")) + u']');
    if (!allowedKeys().contains(rest) || pieces.contains(QStringLiteral("<Alt>"))) return std::nullopt;
    return combination;
}

KeyBindingsModel::KeyBindingsModel(BindingsHandler& bindings, KeyboardHandler& keyboard, WindowHost& host,
                                   AppearanceState& appearance, QObject* parent)
    : QAbstractListModel(parent), _bindings(bindings), _keyboard(keyboard), _host(host), _langCode(lang().code) {
    // The appearance notifies for every colour too: only a new language relabels the rows.
    connect(&appearance, &AppearanceState::changed, this, [this] {
        if (lang().code == _langCode) return;
        _langCode = lang().code;
        if (!_rows.isEmpty()) Q_EMIT dataChanged(index(0), index(int(_rows.size()) - 1), {LabelRole});
        // conflictsText is built from labels and messages in the current language, so an open
        // dialog has to read it again.
        Q_EMIT captureChanged();
    });
    reload();
}

KeyBindingsModel::~KeyBindingsModel() { stopCapture(); }

QVariant KeyBindingsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size()) return {};
    const auto& [action, keys] = _rows.at(index.row());
    if (role == ActionRole) return action;
    if (role == LabelRole) return labelOf(action);
    if (role == KeysRole) return keys;
    return {};
}

QHash<int, QByteArray> KeyBindingsModel::roleNames() const {
    return {{ActionRole, "action"}, {LabelRole, "label"}, {KeysRole, "keys"}};
}

void KeyBindingsModel::reload() {
    // An edit can add, drop or move rows, so the whole model is reset; views lose their indexes
    // and read everything anew.
    beginResetModel();
    _rows = _bindings.getUserMappings();
    endResetModel();
}

void KeyBindingsModel::add(const QString& action) { startWithoutWaiting(addAsync(action), QStringLiteral("add"), _logger); }
void KeyBindingsModel::change(const QString& action, const QString& key) {
    startWithoutWaiting(changeAsync(action, key), QStringLiteral("change"), _logger);
}
void KeyBindingsModel::remove(const QString& action, const QString& key) {
    startWithoutWaiting(removeAsync(action, key), QStringLiteral("remove"), _logger);
}

// Opens the dialog and suspends until its route is answered. An empty action name stands for
// adding.
QCoro::Task<std::optional<QString>> KeyBindingsModel::_askCombination(QString actionName) {
    const std::optional<int> id = _host.pushRoute(QStringLiteral("KeyMappingDialog"), WindowHost::RouteKind::dialog,
                                                  {{QStringLiteral("actionName"), actionName}});
    if (!id) co_return std::nullopt;
    auto waiting = _host.waitForRoute(*id);
    const std::optional<QVariant> answer = co_await std::move(waiting);
    // No answer, a null one and an empty text all count as cancelled, so callers have a single
    // case to check.
    if (!answer || answer->isNull() || answer->toString().isEmpty()) co_return std::nullopt;
    co_return answer->toString();
}

// The action comes by value: a reference could dangle once the coroutine suspends and the caller
// has returned. This holds for the other coroutines here too.
QCoro::Task<> KeyBindingsModel::addAsync(QString action) {
    gLogger().view(QStringLiteral("Add \"") + action + u'"');
    QPointer<KeyBindingsModel> self(this);
    // Lives in the coroutine's frame, so the bindings come back on each way out, a cancelled
    // dialog or an exception included. They stay off until after the reload below.
    SuspendedBindings suspended(_bindings, this);
    auto asking = _askCombination(QString());
    const std::optional<QString> keys = co_await std::move(asking);
    // The guarded pointer must be tested before any member is used, since the model may have gone
    // while the dialog was open.
    if (!self || !keys) co_return;
    // Listed once, even when the dialog left it with the action.
    if (!_bindings.getMappingNamesByKeyCodes(*keys).contains(action)) _bindings.addMapping(action, *keys);
    gLogger().view(QStringLiteral("Added"));
    reload();
}

// Replaces one combination of the action and leaves its others alone. With "A" changed to "B",
// changeMapping swaps them; if the action already had "B", only "A" is removed. Choosing "A" again
// changes no mapping.
QCoro::Task<> KeyBindingsModel::changeAsync(QString action, QString key) {
    gLogger().view(QStringLiteral("hi \"") + action + u'"');
    QPointer<KeyBindingsModel> self(this);
    SuspendedBindings suspended(_bindings, this);
    auto asking = _askCombination(action);
    const std::optional<QString> keys = co_await std::move(asking);
    if (!self || !keys) co_return;
    gLogger().view(u'(' + key + u';' + *keys + u')');
    if (*keys != key) {
        const QStringList own = _bindings.getMappingNamesByKeyCodes(*keys);
        // The action has the new key already: the old one goes rather than a second copy coming.
        if (own.contains(action)) _bindings.removeMapping(action, key);
        else _bindings.changeMapping(action, key, *keys);
    }
    gLogger().view(QStringLiteral("Changed"));
    // Reloaded even when the same combination came back, because the dialog may have taken it from
    // other actions in the meantime.
    reload();
}

QCoro::Task<> KeyBindingsModel::removeAsync(QString action, QString key) {
    gLogger().view(QStringLiteral(" cross hi \"") + action + u'"');
    QPointer<KeyBindingsModel> self(this);
    auto asking = _host.showConfirmDialog(lang().Delete__q, QString(), lang().Yes, lang().No);
    const std::optional<bool> yes = co_await std::move(asking);
    // The comparison covers both a "No" and a dialog closed without an answer: an empty optional
    // is not equal to true either.
    if (!self || yes != true) co_return;
    _bindings.removeMapping(action, key);
    gLogger().view(QStringLiteral("removed"));
    reload();
}

void KeyBindingsModel::startCapture(const QString& actionName) {
    _captureAction = actionName;
    // Forgets the previous dialog's result; otherwise saveCapture could hand out a combination
    // that was not pressed this time.
    _keyCodes.reset();
    _conflicts.clear();
    QPointer<KeyBindingsModel> self(this);
    // Holds a guarded pointer, so a code that arrives after the model is gone is ignored.
    _keyboard.lastKeyCodesListener = [self](const QString& code) {
        if (self) self->onKeyCodes(code);
    };
    Q_EMIT captureChanged();
}

void KeyBindingsModel::stopCapture() { _keyboard.lastKeyCodesListener = nullptr; }

void KeyBindingsModel::onKeyCodes(const QString& code) {
    const std::optional<QString> combination = combinationOf(code);
    // A refused key leaves the last accepted combination and its conflicts in place, so the dialog
    // can still save them.
    if (!combination) {
        gLogger().warn(QStringLiteral("Not allowed keys"));
        return;
    }
    _keyCodes = combination;
    _conflicts = _bindings.getMappingNamesByKeyCodes(*combination);
    // The action being changed does not conflict with itself. While adding, the name is empty and
    // nothing is taken out, so an action that already has the combination appears among the
    // conflicts.
    _conflicts.removeAll(_captureAction);
    Q_EMIT captureChanged();
}

// Two conflicts labelled X and Y give the first message with a full stop, then on a new line "X,
// Y" in quotes and the second message.
QString KeyBindingsModel::conflictsText() const {
    if (_conflicts.isEmpty()) return {};
    QStringList labels;
    for (const QString& action : _conflicts) labels.append(labelOf(action));
    return lang().Conflicts_have_occurred + QStringLiteral(".\n\"") + labels.join(QStringLiteral(", ")) +
           QStringLiteral("\" ") + lang().will_be_reset_when_you_press_save;
}

// Only frees the combination; giving it to the action is left to addAsync or changeAsync. Without
// an accepted combination nothing is removed and the answer is an invalid QVariant.
QVariant KeyBindingsModel::saveCapture() {
    if (!_keyCodes) return {};
    for (const QString& action : std::as_const(_conflicts)) _bindings.removeMapping(action, *_keyCodes);
    return *_keyCodes;
}
