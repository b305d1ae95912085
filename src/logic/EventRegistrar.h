#pragma once

#include "logic/Json.h"
#include <QList>
#include <QObject>
#include <QPointer>

#include <concepts>
#include <functional>
#include <memory>

// Listeners of one screen event. Each is bound to an owner through a weak reference: once the
// owner is gone the listener is skipped and dropped, never called.
class ListenerList {
public:
    // `call(owner, event)`; only a weak reference to the owner is kept.
    template <class T, std::invocable<T&, const Json&> F>
    void add(const std::shared_ptr<T>& strongOwner, F call) {
        append([owner = std::weak_ptr<T>(strongOwner), call = std::move(call)](const Json& event) {
            const std::shared_ptr<T> alive = owner.lock();
            if (!alive) return false;
            call(*alive, event);
            return true;
        });
    }

    template <class T, std::invocable<T&, const Json&> F>
        requires std::derived_from<T, QObject>
    void add(T* owner, F call) {
        append([owner = QPointer<T>(owner), call = std::move(call)](const Json& event) {
            if (!owner) return false;
            call(*owner, event);
            return true;
        });
    }

    // Calls every live listener in the order they were added, each with `event`. Works on a copy
    // of the list, so a listener may add listeners; those are called from the next firing on.
    // A listener's exception is logged and the next listener is still called.
    void fire(const Json& event);

    qsizetype size() const { return _entries.size(); }

private:
    // Calls the listener; false when its owner is gone.
    using Entry = std::shared_ptr<const std::function<bool(const Json&)>>;
    void append(std::function<bool(const Json&)> callIfAlive) {
        _entries.append(std::make_shared<const std::function<bool(const Json&)>>(std::move(callIfAlive)));
    }
    QList<Entry> _entries;
};

// The screen events that plugin sources follow. Their owners fire them: the source page sections
// on scroll end ({"extentBefore", "extentAfter", "extentInside", "extentTotal"}), the appearance
// state on a change of the queue's current track ({"index"}).
struct EventRegistrar {
    ListenerList scrollEndListeners;
    ListenerList musicItemChangeListeners;
};

// The one registrar of the process (user-interface thread only), made on first use.
EventRegistrar& eventRegistrar();
