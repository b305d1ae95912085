#pragma once

#include "logic/PageDescr.h"
#include "logic/bindings/KeyboardStateBase.h"
#include "logic/bindings/SimpleListNavigator.h"

class FocusAppState;
class FocusManagerState;
class PlaybackKeybindings;

// The page body: the items of the first section of the current source's current page.
class BodyNavStatePattern final : public KeyboardStateBase {
public:
    BodyNavStatePattern(FocusManagerState& manager, PlaybackKeybindings& playbackKeybindings);

    QString name() const override { return QStringLiteral("BodyNav"); }

    // The body's item list, when it is built: after a page's sections were laid out, the row at
    // the scroll offset (rounded up) once; otherwise the index as it is.
    int calcIndex(double scrollOffset);
    // After a scroll of the body ends.
    void putFocusInScrollU(const ListNavitatorScrollProps& props);

    // The current page's first section; null when the page is not a music page or has none.
    SectionDescrPtr firstSection() const;

    FocusManagerState& manager;
    FocusAppState& appState;
    SimpleListNavigator listNav;

private:
    KeyboardStateBase* _choose();
    KeyboardStateBase* _toTab(bool next);
    KeyboardStateBase* _showItemDialog();
};
