/*
 * Handles the keys while the page body has the focus: choosing an item, opening its dialog,
 * switching tabs, going back and moving to the panes on either side. The first section is looked
 * up anew on each use instead of being stored, so the index in listNav can outlast the list it was
 * set for and is checked before an item is taken. The focus moves when a binding returns another
 * state, and `this` is returned where it stays. After a new page is laid out, calcIndex() derives
 * the index from the scroll position instead.
 */
#include "states/focus_states/BodyNavStatePattern.h"

#include "logic/Config.h"
#include "logic/Source.h"
#include "logic/async.h"
#include "logic/bindings/ItemTaps.h"
#include "logic/bindings/PlaybackKeybindings.h"
#include "states/FocusManagerState.h"
#include "states/focus_states/FocusLinks.h"
#include "states/focus_states/paneBindings.h"
#include "states/focus_states/QueueNavStatePattern.h"
#include "states/focus_states/SidebarNavStatePattern.h"

#include <cmath>
#include <limits>

namespace {
// Body rows are this high.
constexpr double bodyItemExtent = 68;
} // namespace

BodyNavStatePattern::BodyNavStatePattern(FocusManagerState& manager, PlaybackKeybindings& playbackKeybindings)
    : manager(manager), appState(manager.appState), listNav([this] {
          const SectionDescrPtr section = firstSection();
          return section ? int(section->itemlist.size()) : 0;
      }) {
    keyBindings = {
        makeBinding(KeyboardAction::choose, [this] { return _choose(); }),
        makeBinding(KeyboardAction::focus_left_pane,
                    [this]() -> KeyboardStateBase* { return this->manager.sidebarNavState(); }),
        makeBinding(KeyboardAction::focus_right_pane,
                    [this]() -> KeyboardStateBase* {
                        // The queue takes the focus only while its panel is open; true is the
                        // fallback for the setting.
                        if (this->manager.config.getBool("isRightPanelOpen", true))
                            return this->manager.queueNavState();
                        return this;
                    }),
        makeBinding(KeyboardAction::to_prev_tab, [this] { return _toTab(false); }),
        makeBinding(KeyboardAction::to_next_tab, [this] { return _toTab(true); }),
        makeBinding(KeyboardAction::back,
                    [this]() -> KeyboardStateBase* {
                        // A page on top of the screen is closed first, and the source's own
                        // navigation steps back only if there was none, so one key press undoes
                        // one step.
                        if (this->manager.screen.closeTopPage()) return this;
                        if (appState.canBack()) appState.back();
                        return this;
                    }),
        makeBinding(KeyboardAction::show_item_dialog, [this] { return _showItemDialog(); }),
    };
    keyBindings.append(paneBindings(manager, listNav, playbackKeybindings));
    namespaceKeyBindingsNames();
}

SectionDescrPtr BodyNavStatePattern::firstSection() const {
    const Source* source = appState.currentSource();
    if (!source) return nullptr;
    // The cast gives null both for no page and for a page of another type, so both end as "no
    // section".
    const auto page = std::dynamic_pointer_cast<MusicPageDescr>(source->currPage());
    if (!page || page->sectionlist.isEmpty()) return nullptr;
    return page->sectionlist.first();
}

KeyboardStateBase* BodyNavStatePattern::_choose() {
    const SectionDescrPtr section = firstSection();
    if (!listNav.isInBounds(listNav.index) || !section) return this;
    // Without item taps the key press does nothing and the focus stays.
    if (ItemTaps* taps = manager.itemTaps())
        startWithoutWaiting(taps->onItemTapHandler(listNav.index, section->id), QStringLiteral("BodyNav.choose"));
    return this;
}

KeyboardStateBase* BodyNavStatePattern::_toTab(bool next) {
    const Source* source = appState.currentSource();
    if (!source) return this;
    // The source's navigation type decides which set of tabs the keys step through; a source
    // without tabs ignores them.
    switch (source->navType()) {
    case NavType::tabs:
        next ? appState.toNextTab() : appState.toPrevTab();
        break;
    case NavType::searchTabs:
        next ? appState.toNextSearchTab() : appState.toPrevSearchTab();
        break;
    case NavType::none:
        break;
    }
    return this;
}

KeyboardStateBase* BodyNavStatePattern::_showItemDialog() {
    const SectionDescrPtr section = firstSection();
    // The bounds check must come before at() below, which requires a valid index. Without a
    // section the navigator's count is 0.
    if (!listNav.isInBounds(listNav.index) || !section) return nullptr;
    if (ItemTaps* taps = manager.itemTaps()) {
        startWithoutWaiting(taps->showItemDialog(listNav.index, section->itemlist.at(listNav.index), 0),
                            QStringLiteral("BodyNav.show_item_dialog"));
    }
    return nullptr;
}

int BodyNavStatePattern::calcIndex(double scrollOffset) {
    // The flag is a one-time request: the first call after it was set takes the index from the
    // scroll offset and clears it. Later rebuilds keep the index where the keys have moved it.
    if (!manager.restoreBodyIndex) return listNav.index;
    // Negative, infinite and NaN offsets count as the top of the list.
    const double offset = std::isfinite(scrollOffset) && scrollOffset > 0 ? scrollOffset : 0.0;
    // Rounding up picks the first row that is not cut off at the top: at offset 150, row 2 (136 to
    // 204) is partly hidden, and 150 / 68 = 2.2 gives row 3. Offset 136 gives exactly row 2.
    const double row = std::ceil(offset / bodyItemExtent);
    // Converting a double beyond the range of int is undefined, hence the cap. The row is not
    // limited to the list's length here; the handlers' bounds checks deal with an index past the
    // end.
    listNav.index = row < double(std::numeric_limits<int>::max()) ? int(row) : std::numeric_limits<int>::max();
    manager.restoreBodyIndex = false;
    return listNav.index;
}

void BodyNavStatePattern::putFocusInScrollU(const ListNavitatorScrollProps& props) {
    if (listNav.putFocusInScroll(props)) manager.update();
}
