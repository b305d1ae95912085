#pragma once

#include "logic/bindings/KeyBinding.h"

#include <QString>

#include <functional>
#include <utility>

// The scroll geometry of the view that shows a list, in logical pixels. Rows have the fixed height
// itemExtent: row i spans i * itemExtent to (i + 1) * itemExtent.
struct ListNavitatorScrollProps {
    double itemExtent = 0;
    double offset = 0;
    double viewport = 0;

    // The same values, non-finite and negative ones made 0.
    ListNavitatorScrollProps clamped() const;
    QString toString() const;
};

// What the navigator needs of a view's scroll controller.
class ListScrollController {
public:
    virtual ~ListScrollController() = default;
    // Attached to a scroll view.
    virtual bool hasClients() const = 0;
    // Scrolls at once, without animation.
    virtual void jumpTo(double offset) = 0;
};

// The keyboard-focused row of one list. It never holds the list: it asks for the length each
// time, so the list may change under it.
class SimpleListNavigator {
public:
    using ScrollPropsGetter = std::function<std::pair<ListNavitatorScrollProps, ListScrollController*>()>;

    explicit SimpleListNavigator(std::function<int()> length, int index = 0)
        : _length(std::move(length)), index(index) {}

    // focus_up and focus_down (press and repeat), to_bottom, to_top (press); each calls `update`
    // when its move changed something.
    KeyBindingList getKeybindings(std::function<void()> update);

    // True when the index changed, or was put back into a list that shrank under it.
    bool focus_up() { return _moveTo(index - 1); }
    bool focus_down() { return _moveTo(index + 1); }
    bool to_top() { return _moveTo(0); }
    bool to_bottom() { return _moveTo(length() - 1); }

    // Logs a warning when outside.
    bool isInBounds(int i) const;
    // After a scroll: brings the index into the visible rows; true when it moved.
    bool putFocusInScroll(const ListNavitatorScrollProps& props);

    void _putScrollInFocusAuto();
    void _putScrollInFocus(const ListNavitatorScrollProps& props, ListScrollController* controller);

    int length() const { return _length ? _length() : 0; }

private:
    bool _moveTo(int target);

    std::function<int()> _length;

public:
    // The focused row; the views highlight it.
    int index;
    // Set by the view that shows the list once it is built; absent until then.
    ScrollPropsGetter getScrollProps;
};
