#include "logic/KeyboardHandler.h"

#include "logic/Exception.h"

#include <QKeyEvent>
#include <QKeySequence>

#include <optional>
#include <utility>

namespace {
// Keys whose label is not their character. Qt's own names (QKeySequence) differ: "Esc", "Up",
// "PgUp", "Del", "CapsLock", "Return" and "Backtab" (Shift+Tab) among them.
struct LabelEntry {
    int key;
    const char* label;
};
constexpr LabelEntry labelTable[] = {
    {Qt::Key_Return, "Enter"},
    {Qt::Key_Enter, "Enter"},
    {Qt::Key_Escape, "Escape"},
    {Qt::Key_Tab, "Tab"},
    {Qt::Key_Backtab, "Tab"},
    {Qt::Key_Space, "Space"},
    {Qt::Key_Backspace, "Backspace"},
    {Qt::Key_Delete, "Delete"},
    {Qt::Key_Insert, "Insert"},
    {Qt::Key_Home, "Home"},
    {Qt::Key_End, "End"},
    {Qt::Key_PageUp, "Page Up"},
    {Qt::Key_PageDown, "Page Down"},
    {Qt::Key_Up, "Arrow Up"},
    {Qt::Key_Down, "Arrow Down"},
    {Qt::Key_Left, "Arrow Left"},
    {Qt::Key_Right, "Arrow Right"},
    {Qt::Key_CapsLock, "Caps Lock"},
    {Qt::Key_NumLock, "Num Lock"},
    {Qt::Key_ScrollLock, "Scroll Lock"},
    {Qt::Key_Print, "Print Screen"},
    {Qt::Key_Pause, "Pause"},
    {Qt::Key_Menu, "Context Menu"},
    {Qt::Key_Control, "Control"},
    {Qt::Key_Shift, "Shift"},
    {Qt::Key_Alt, "Alt"},
    {Qt::Key_AltGr, "Alt Graph"},
    {Qt::Key_Meta, "Meta"},
};

// The letter keys by their X11 and Wayland keycode (the evdev code + 8), at their places on the US
// layout: where keyboards with another alphabet print the Latin letters.
struct LetterRow {
    quint32 firstKeycode;
    const char* letters;
};
constexpr LetterRow xkbLetterRows[] = {{24, "QWERTYUIOP"}, {38, "ASDFGHJKL"}, {52, "ZXCVBNM"}};

// A letter of another alphabet than the Latin one (Cyrillic, Greek, ...); Qt gives it as its capital.
bool isNonLatinLetter(int qtKey) {
    if (qtKey <= 0x7F || qtKey >= Qt::Key_Escape) return false;
    const char32_t c = char32_t(qtKey);
    return QChar::isLetter(c) && QChar::script(c) != QChar::Script_Latin;
}

// The Latin letter of the event's physical key: its native virtual key where that names one (the
// virtual keys of Windows; the keysym on X11 and Wayland when the layout has a Latin letter
// there), else its place on the keyboard.
std::optional<QChar> latinLetterOf(const QKeyEvent& event) {
    const quint32 virtualKey = event.nativeVirtualKey();
    if ((virtualKey >= 'A' && virtualKey <= 'Z') || (virtualKey >= 'a' && virtualKey <= 'z'))
        return QChar(char16_t(virtualKey)).toUpper();
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    const quint32 keycode = event.nativeScanCode();
    for (const LetterRow& row : xkbLetterRows) {
        const quint32 count = quint32(qstrlen(row.letters));
        if (keycode >= row.firstKeycode && keycode < row.firstKeycode + count)
            return QChar::fromLatin1(row.letters[keycode - row.firstKeycode]);
    }
#endif
    return std::nullopt;
}

bool isPress(const QKeyEvent& event) {
    return event.type() == QEvent::KeyPress;
}

// Whether the modifier is held once this event is taken into account: the event of the modifier
// key itself changes it, whatever the platform reported with it.
bool held(const QKeyEvent& event, Qt::KeyboardModifier modifier, std::initializer_list<int> keys) {
    for (const int key : keys) {
        if (event.key() == key) return isPress(event);
    }
    return event.modifiers().testFlag(modifier);
}

// The physical key: the scan code where the platform gives one, else the Qt key. A key's Qt code
// can change between press and release (Shift let go first turns "!" back into "1").
quint32 physicalKey(const QKeyEvent& event) {
    return event.nativeScanCode() != 0 ? event.nativeScanCode() : quint32(event.key()) | 0x80000000u;
}

// "[down] ", "[up] " or "[repeat] ".
QString kindPrefix(KeyEventType kind) {
    return QLatin1Char('[') + enumName(kind) + QLatin1String("] ");
}
} // namespace

QString KeyboardHandler::buildKeyCode(const QString& label, bool ctrl, bool shift, KeyEventType kind, bool isAlt) {
    QString code;
    code.reserve(24 + label.size());
    code += kindPrefix(kind);
    if (ctrl) code += QLatin1String("<Ctrl>-");
    if (shift) code += QLatin1String("<Shift>-");
    if (isAlt) code += QLatin1String("<Alt>-");
    code += label == QLatin1String(" ") ? QStringLiteral("Space") : label;
    return code;
}

QString KeyboardHandler::keyLabel(int qtKey) {
    for (const LabelEntry& entry : labelTable) {
        if (entry.key == qtKey) return QString::fromLatin1(entry.label);
    }
    if (qtKey == 0 || qtKey == Qt::Key_unknown) return {};
    // Printable keys are their character; Qt already gives letters as capitals.
    if (qtKey < Qt::Key_Escape) {
        const char32_t character = char32_t(qtKey);
        return QString::fromUcs4(&character, 1).toUpper();
    }
    return QKeySequence(qtKey).toString(QKeySequence::PortableText);
}

std::optional<KeyEventType> KeyboardHandler::kindOf(const QKeyEvent& event) {
    if (event.isAutoRepeat()) {
        if (isPress(event)) return KeyEventType::repeat;
        return std::nullopt;
    }
    return isPress(event) ? KeyEventType::down : KeyEventType::up;
}

QString KeyboardHandler::eventLabel(const QKeyEvent& event) {
    if (isNonLatinLetter(event.key())) {
        if (const std::optional<QChar> latin = latinLetterOf(event)) return QString(*latin);
    }
    return keyLabel(event.key());
}

QString KeyboardHandler::codeOf(const QKeyEvent& event, KeyEventType kind, bool withAlt) {
    const QString label = eventLabel(event);
    if (label.isEmpty()) return {};
    const bool ctrl = held(event, Qt::ControlModifier, {Qt::Key_Control});
    // Backtab is Tab with Shift held, whether or not the platform reports the modifier with it.
    const bool shift = event.key() == Qt::Key_Backtab || held(event, Qt::ShiftModifier, {Qt::Key_Shift});
    const bool alt = withAlt && held(event, Qt::AltModifier, {Qt::Key_Alt});
    return buildKeyCode(label, ctrl, shift, kind, alt);
}

bool KeyboardHandler::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        keyboardHandle(key);
        lastKeyCodesNotifier(key);
        break;
    }
    case QEvent::FocusOut:
    case QEvent::WindowDeactivate:
        clearHeldKeys();
        break;
    default:
        break;
    }
    Q_UNUSED(watched);
    return false;
}

bool KeyboardHandler::keyboardHandle(const QKeyEvent& event) {
    const std::optional<KeyEventType> kind = kindOf(event);
    if (!kind) return false;
    QString code = codeOf(event, *kind, false);
    // A release ends the stroke its press began: it keeps that press's modifiers and label,
    // whichever key the user lets go first (Control before J still releases "<Ctrl>-J", and a
    // plain J pressed alone never releases as "<Ctrl>-J").
    if (*kind == KeyEventType::down && !code.isEmpty()) {
        _pressedKeys.insert(physicalKey(event), code.mid(kindPrefix(KeyEventType::down).size()));
    } else if (*kind == KeyEventType::up) {
        const auto pressed = _pressedKeys.constFind(physicalKey(event));
        if (pressed != _pressedKeys.constEnd()) {
            code = kindPrefix(KeyEventType::up) + pressed.value();
            _pressedKeys.erase(pressed);
        }
    }
    const auto found = _handlers.constFind(code);
    if (found == _handlers.constEnd()) return false;
    const std::shared_ptr<const Callback> callback = found.value();
    try {
        (*callback)();
    } catch (...) {
        _logger.error(QStringLiteral("Handler of ") + code + QStringLiteral(" failed: ") +
                      exceptionText(std::current_exception()));
    }
    return false;
}

bool KeyboardHandler::lastKeyCodesNotifier(const QKeyEvent& event) {
    const std::optional<KeyEventType> kind = kindOf(event);
    if (!kind || *kind == KeyEventType::repeat) return false;
    if (*kind == KeyEventType::down) {
        _heldKeys.insert(physicalKey(event));
        const QString code = codeOf(event, KeyEventType::down, true);
        if (!code.isEmpty()) _lastPressCode = code;
        return false;
    }
    _heldKeys.remove(physicalKey(event));
    if (!_heldKeys.isEmpty() || _lastPressCode.isEmpty()) return false;
    // A stray release (its press went to another window) publishes nothing.
    _lastKeyCodes = std::exchange(_lastPressCode, QString());
    _logger.debug(QStringLiteral("lastKeyCodes: ") + _lastKeyCodes);
    if (lastKeyCodesListener) {
        const auto listener = lastKeyCodesListener;
        try {
            listener(_lastKeyCodes);
        } catch (...) {
            _logger.error(QStringLiteral("lastKeyCodesListener failed: ") + exceptionText(std::current_exception()));
        }
    }
    return false;
}

void KeyboardHandler::registerCode(const QString& code, Callback callback) {
    _handlers.insert(code, std::make_shared<const Callback>(std::move(callback)));
}

void KeyboardHandler::unregisterCode(const QString& code) {
    _handlers.remove(code);
}

void KeyboardHandler::clearHeldKeys() {
    _heldKeys.clear();
    _pressedKeys.clear();
}
