#pragma once

#include "logic/Logger.h"
#include "logic/enums.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;

// The one dispatcher of key presses. Installed as an event filter on the window, it turns every
// key event into a key code ("[down] <Ctrl>-<Shift>-Tab") and runs the callback registered under
// that code; it also publishes the last key combination for the key-mapping dialog. It never
// consumes an event: a focused text field still gets what is typed.
class KeyboardHandler : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void()>;

    explicit KeyboardHandler(QObject* parent = nullptr) : QObject(parent) {}

    // Kind, then "<Ctrl>-", "<Shift>-", "<Alt>-" as held, then the label (" " is written "Space").
    static QString buildKeyCode(const QString& label, bool ctrl, bool shift, KeyEventType kind, bool isAlt = false);
    // The label of a Qt key as the key strings name it ("Enter", "Arrow Up", "H", "/"); empty for
    // a key without one.
    static QString keyLabel(int qtKey);

    // Dispatch and capture; both answer false, so the event goes on.
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool keyboardHandle(const QKeyEvent& event);
    bool lastKeyCodesNotifier(const QKeyEvent& event);

    // A later registration of the same code replaces the earlier one. (`register` is a C++ keyword.)
    void registerCode(const QString& code, Callback callback);
    void unregisterCode(const QString& code);
    bool isRegistered(const QString& code) const { return _handlers.contains(code); }
    qsizetype handlersCount() const { return _handlers.size(); }

    // The code the capture published last; "" until a combination was released.
    const QString& lastKeyCodes() const { return _lastKeyCodes; }
    // Called with every published code while set (by the key-mapping dialog while it is open).
    std::function<void(const QString&)> lastKeyCodesListener;

    // Forgets the keys held as pressed: the window lost focus, so their releases will never come.
    void clearHeldKeys();

private:
    // The event's kind; none for the release half of an auto-repeat, which is not a key event of its own.
    static std::optional<KeyEventType> kindOf(const QKeyEvent& event);
    // The key's label; a letter of another alphabet is named by the Latin letter of the same key
    // (a Russian layout gives "Ф" on the F key), so that bindings and the capture do not depend on
    // the active layout.
    static QString eventLabel(const QKeyEvent& event);
    static QString codeOf(const QKeyEvent& event, KeyEventType kind, bool withAlt);

    // Shared, so a callback that unregisters its own code (a state swap) runs to its end.
    QHash<QString, std::shared_ptr<const Callback>> _handlers;
    QString _lastKeyCodes;
    QString _lastPressCode;
    // Physical keys the capture saw pressed and not yet released.
    QSet<quint32> _heldKeys;
    // The key string (the code without its kind) each physical key was pressed with, until its
    // release, which is dispatched under it.
    QHash<quint32, QString> _pressedKeys;
    Logger _logger{QStringLiteral("🔮 KeyboardHandler: ")};
};
