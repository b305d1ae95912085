#pragma once

#include "logic/Json.h"
#include "logic/Logger.h"
#include "logic/bindings/KeyBinding.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class ActionsStatePattern;
class BindingsHandler;
class BodyNavStatePattern;
class Config;
class FocusAppState;
class FocusNode;
class FocusScreen;
class InputStatePattern;
class ItemTaps;
class KeyboardStateBase;
class Playback;
class PlaybackKeybindings;
class QueueNavStatePattern;
class SidebarNavStatePattern;

// The keyboard focus of the window: five focus states (sidebar, body, queue, an open action list,
// a text field), exactly one current, and only its bindings registered with the dispatcher. A
// binding's handler may answer the state to switch to. Views watch it to highlight the focused
// row and to know which area holds the focus.
class FocusManagerState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString stateName READ stateName NOTIFY changed)
    Q_PROPERTY(int bodyIndex READ bodyIndex NOTIFY changed)
    Q_PROPERTY(int queueIndex READ queueIndex NOTIFY changed)
    Q_PROPERTY(int sidebarIndex READ sidebarIndex NOTIFY changed)
    Q_PROPERTY(int actionsIndex READ actionsIndex NOTIFY changed)
public:
    // Builds nothing yet; every collaborator outlives the manager.
    FocusManagerState(FocusAppState& appState, Playback& playback, const Config& config, BindingsHandler& bindings,
                      FocusScreen& screen, QObject* parent = nullptr);
    ~FocusManagerState() override;

    // The tap handlers, made after the manager; without them choose and the item dialogs do nothing.
    void setItemTaps(ItemTaps* taps) { _taps = taps; }
    ItemTaps* itemTaps() const { return _taps; }

    // Builds the states and their bindings, maps the keys and makes BodyNav current. Once.
    void init();
    void update() { Q_EMIT changed(); }

    // An action list opens: the keys move through it.
    void focusActions();
    // The open action list closes: its route is popped and the state before it returns. Only
    // while an action list is open and focused.
    Q_INVOKABLE void unfocusActions();
    // The wide layout's right panel closed.
    Q_INVOKABLE void focusBody();
    // A mouse click on sidebar button `index`.
    Q_INVOKABLE void onSidebarClick(int index);
    // The listener a text field adds to its focus node (and removes when it goes).
    std::function<void()> getInputFocusListener(FocusNode* focusNode);

    QString stateName() const;
    int bodyIndex() const;
    int queueIndex() const;
    int sidebarIndex() const;
    int actionsIndex() const;

    void _swapState(KeyboardStateBase* state);
    void _wrapBindings(const KeyBindingList& bindings);
    void _wrapAndMap(const Json& mappings, const KeyBindingList& bindings);
    void _onFocusInput(FocusNode* focusNode);
    void _onUnfocusInput(FocusNode* focusNode);

    bool isInit = false;
    FocusAppState& appState;
    Playback& playback;
    const Config& config;
    BindingsHandler& bindingsHandler;
    FocusScreen& screen;
    // The current state; null before init.
    KeyboardStateBase* focusStateI = nullptr;
    // Set by the body view each time it lays out a page's sections; the next calcIndex uses it.
    bool restoreBodyIndex = false;

    // Null before init.
    BodyNavStatePattern* bodyNavState() const { return _bodyNavState.get(); }
    QueueNavStatePattern* queueNavState() const { return _queueNavState.get(); }
    SidebarNavStatePattern* sidebarNavState() const { return _sidebarNavState.get(); }
    InputStatePattern* inputState() const { return _inputState.get(); }
    ActionsStatePattern* actionsState() const { return _actionsState.get(); }

Q_SIGNALS:
    void changed();

private:
    ItemTaps* _taps = nullptr;
    int _focusListenerCount = 0;
    std::unique_ptr<PlaybackKeybindings> _playbackKeybindings;
    std::unique_ptr<BodyNavStatePattern> _bodyNavState;
    std::unique_ptr<QueueNavStatePattern> _queueNavState;
    std::unique_ptr<SidebarNavStatePattern> _sidebarNavState;
    std::unique_ptr<InputStatePattern> _inputState;
    std::unique_ptr<ActionsStatePattern> _actionsState;
    Logger _logger{QStringLiteral("📷 FocusState: ")};
};

// Gives the search field the input focus unless it has it; its focus listener then enters Input.
void focusSearch(FocusNode* searchFocusNode);
