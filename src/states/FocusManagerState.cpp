/*
 * Moves the keyboard focus between the focus states and keeps the dispatcher's active bindings in
 * step with the current one. Key handlers, mouse clicks, text fields and action lists all reach
 * _swapState, which leaves the old state, enters the new one and tells the views. init has to run
 * first: before it the focus calls change nothing, except that a sidebar click still runs the
 * button's tap. Input and the action list are temporary, so leaving them goes back to their
 * prevState, or to the body when there is none.
 */
#include "states/FocusManagerState.h"

#include "logic/bindings/BindingsHandler.h"
#include "logic/bindings/PlaybackKeybindings.h"
#include "states/focus_states/ActionsStatePattern.h"
#include "states/focus_states/BodyNavStatePattern.h"
#include "states/focus_states/FocusLinks.h"
#include "states/focus_states/InputStatePattern.h"
#include "states/focus_states/QueueNavStatePattern.h"
#include "states/focus_states/SidebarNavStatePattern.h"

#include <QPointer>

#include <utility>

FocusManagerState::FocusManagerState(FocusAppState& appState, Playback& playback, const Config& config,
                                     BindingsHandler& bindings, FocusScreen& screen, QObject* parent)
    : QObject(parent), appState(appState), playback(playback), config(config), bindingsHandler(bindings),
      screen(screen) {}

// Without init there are no states and nothing to deactivate. The names can still be read here
// because the state members are destroyed only after this body has run.
FocusManagerState::~FocusManagerState() {
    if (!isInit) return;
    // The dispatcher must not keep callbacks into the states that go now.
    for (const KeyboardStateBase* state : std::initializer_list<const KeyboardStateBase*>{
             _bodyNavState.get(), _queueNavState.get(), _sidebarNavState.get(), _inputState.get(), _actionsState.get()})
        bindingsHandler.deactivate(state->name());
}

void FocusManagerState::init() {
    if (isInit) {
        _logger.warn(QStringLiteral("init: the focus states exist already"));
        return;
    }
    isInit = true;
    // The lambda reads _taps at each call, so tap handlers set after init are still found.
    _playbackKeybindings = std::make_unique<PlaybackKeybindings>(playback, [this] { return _taps; });
    _bodyNavState = std::make_unique<BodyNavStatePattern>(*this, *_playbackKeybindings);
    _queueNavState = std::make_unique<QueueNavStatePattern>(*this, *_playbackKeybindings);
    _sidebarNavState = std::make_unique<SidebarNavStatePattern>(*this, *_playbackKeybindings);
    _inputState = std::make_unique<InputStatePattern>();
    _actionsState = std::make_unique<ActionsStatePattern>(*this);

    // The bindings of all five states are mapped in one pass; which of them are live is decided
    // later by activate and deactivate.
    KeyBindingList all;
    for (const KeyboardStateBase* state : std::initializer_list<const KeyboardStateBase*>{
             _bodyNavState.get(), _queueNavState.get(), _sidebarNavState.get(), _inputState.get(), _actionsState.get()})
        all.append(state->keyBindings);
    _wrapAndMap(bindingsHandler.keyMappings(), all);

    // The first state is set directly because _swapState returns at once while focusStateI is
    // null. So enter is not called on the body here and no change is signalled.
    focusStateI = _bodyNavState.get();
    bindingsHandler.activate(focusStateI->name());
}

// Replaces each handler with one that runs the original and carries out the state change it asks
// for. Bindings are changed in place, so this has to come before they are given to the dispatcher.
void FocusManagerState::_wrapBindings(const KeyBindingList& bindings) {
    for (const KeyBindingPtr& binding : bindings) {
        binding->handler = [this, original = binding->handler]() -> KeyboardStateBase* {
            KeyboardStateBase* next = original ? original() : nullptr;
            // Null means stay. A state with the current name is ignored too, so a body handler
            // that answers the body state does not make it exit and enter again.
            if (next && focusStateI && next->name() != focusStateI->name()) _swapState(next);
            // The swap is already done, so the caller of the handler gets no state to act on.
            return nullptr;
        };
    }
}

void FocusManagerState::_wrapAndMap(const Json& mappings, const KeyBindingList& bindings) {
    _wrapBindings(bindings);
    bindingsHandler.addMappedBindingsByName(mappings, bindings);
}

// The one place where the current state changes after init. During exit and enter, focusStateI and
// the active bindings are still those of the old state; only then do both move to the new one.
void FocusManagerState::_swapState(KeyboardStateBase* state) {
    if (!state || !focusStateI) return;
    _logger.debug(QStringLiteral("Swap state to: \"") + state->name() + QLatin1Char('"'));
    KeyboardStateBase* left = focusStateI;
    left->exit();
    state->enter(left);
    bindingsHandler.deactivate(left->name());
    focusStateI = state;
    bindingsHandler.activate(state->name());
    // Comes last, so views that read stateName or an index on this signal see the finished swap.
    update();
}

void FocusManagerState::focusActions() {
    if (!isInit) return;
    // The list that is coming is not open until it is filled in.
    _actionsState->isOpen = false;
    _swapState(_actionsState.get());
}

void FocusManagerState::unfocusActions() {
    if (!isInit || focusStateI != _actionsState.get()) {
        _logger.log(QStringLiteral("unfocusActions: no action list has the focus"));
        return;
    }
    // Only a list that was filled in has a route of its own to close.
    if (std::exchange(_actionsState->isOpen, false)) screen.closeTopRoute();
    // Read before the swap, which runs exit on the action state.
    KeyboardStateBase* previous = _actionsState->prevState;
    _swapState(previous ? previous : _bodyNavState.get());
}

void FocusManagerState::focusBody() {
    if (isInit) _swapState(_bodyNavState.get());
}

// After init a click also moves the keyboard focus to the sidebar. Before init there is no sidebar
// state, so the tap is looked up in the app state and run directly.
void FocusManagerState::onSidebarClick(int index) {
    if (isInit) {
        // Skipped when the sidebar is already current, so a second click does not leave and
        // re-enter it.
        if (focusStateI != _sidebarNavState.get()) _swapState(_sidebarNavState.get());
        _sidebarNavState->chooseButton(index);
        return;
    }
    const QList<std::function<void()>> taps = appState.getSidebarButtonOnTaps();
    if (index < 0 || index >= taps.size()) {
        _logger.warn(QStringLiteral("onSidebarClick: no button ") + QString::number(index));
        return;
    }
    // A button may have an empty tap, and calling an empty std::function would throw.
    if (taps[index]) taps[index]();
}

// The listener may outlive the manager, which the QPointer detects. focusNode is a plain pointer,
// so the node must live as long as the listener can be called. The number only tells the fields
// apart in the log.
std::function<void()> FocusManagerState::getInputFocusListener(FocusNode* focusNode) {
    const int number = ++_focusListenerCount;
    return [self = QPointer<FocusManagerState>(this), focusNode, number] {
        if (!self || !focusNode) return;
        const bool hasFocus = focusNode->hasFocus();
        const QString n = QString::number(number);
        self->_logger.debug(QStringLiteral("focusNode \"") + n + QStringLiteral("\" hasFocus: ") +
                            (hasFocus ? QStringLiteral("true") : QStringLiteral("false")));
        if (hasFocus) {
            self->_logger.log(n + QStringLiteral(": Focus"));
            self->_onFocusInput(focusNode);
        } else {
            self->_logger.log(n + QStringLiteral(": UnFocus"));
            self->_onUnfocusInput(focusNode);
        }
    };
}

void FocusManagerState::_onFocusInput(FocusNode* focusNode) {
    if (!isInit) return;
    // Remembered so that _onUnfocusInput can tell whether the field losing the focus is still the
    // one Input belongs to.
    _inputState->focusNode = focusNode;
    _swapState(_inputState.get());
}

// When focus moves from field A to field B and B reports first, focusNode is already B, so A's
// late report is ignored. If A reports first, Input is left and B enters it again.
void FocusManagerState::_onUnfocusInput(FocusNode* focusNode) {
    // A field that lost the focus to another field (which has entered Input already) changes nothing.
    if (!isInit || _inputState->focusNode != focusNode) return;
    _inputState->focusNode = nullptr;
    KeyboardStateBase* back = _inputState->prevState ? _inputState->prevState : _bodyNavState.get();
    if (focusStateI == _inputState.get()) {
        _swapState(back);
    } else if (focusStateI == _actionsState.get() && _actionsState->prevState == _inputState.get()) {
        // An action list opened from the field took its focus: closing the list returns past it.
        _actionsState->prevState = back;
    }
}

QString FocusManagerState::stateName() const {
    return focusStateI ? focusStateI->name() : QString();
}

// Like the other index getters, answers 0 until init has built the state, so views can bind to it
// early.
int FocusManagerState::bodyIndex() const {
    return _bodyNavState ? _bodyNavState->listNav.index : 0;
}

int FocusManagerState::queueIndex() const {
    return _queueNavState ? _queueNavState->listNav.index : 0;
}

int FocusManagerState::sidebarIndex() const {
    return _sidebarNavState ? _sidebarNavState->listNav.index : 0;
}

int FocusManagerState::actionsIndex() const {
    return _actionsState ? _actionsState->listNav.index : 0;
}

void focusSearch(FocusNode* searchFocusNode) {
    if (!searchFocusNode || searchFocusNode->hasFocus()) return;
    static Logger logger(QStringLiteral("📷 FocusState: "));
    logger.debug(QStringLiteral("focus search"));
    searchFocusNode->requestFocus();
}
