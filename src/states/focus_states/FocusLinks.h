#pragma once

#include "logic/enums.h"

#include <QList>

#include <functional>

class Source;

// What the focus states need of the application state; AppState implements it.
class FocusAppState {
public:
    virtual ~FocusAppState() = default;

    // The source whose pages the body shows; none while no source is registered.
    virtual Source* currentSource() const = 0;
    // Each starts a tab change and returns at once.
    virtual void toPrevTab() = 0;
    virtual void toNextTab() = 0;
    virtual void toPrevSearchTab() = 0;
    virtual void toNextSearchTab() = 0;
    virtual bool canBack() const = 0;
    virtual bool back() = 0;
    // The sidebar's entries in display order: the four pages first, then one per source.
    virtual QList<std::function<void()>> getSidebarButtonOnTaps() const = 0;
};

// The input focus of one text field of the window. A field that has the focus gives it up (and
// tells its focus listener) before it goes: the Input state holds the node while it is focused.
class FocusNode {
public:
    virtual ~FocusNode() = default;
    virtual bool hasFocus() const = 0;
    virtual void requestFocus() = 0;
    // Takes the input focus away; the field's focus listener hears of it.
    virtual void unfocus() = 0;
};

// What the focus states need of the window.
class FocusScreen {
public:
    virtual ~FocusScreen() = default;
    // Closes the top route: the open action dialog, sheet or menu.
    virtual void closeTopRoute() = 0;
    // Closes a full-window page (the licences) when it is the top route; false when none is.
    virtual bool closeTopPage() { return false; }
    // The search field's focus; none while the window shows no search field.
    virtual FocusNode* searchFocusNode() const = 0;
};
