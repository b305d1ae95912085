/*
 * Turns the events of a search field into suggestion requests and serves the answers as the rows
 * of a list model. Focusing, typing, clearing and filling go through _startSetSuggestions to the
 * debounced getter, whose answer replaces the rows in _setSuggestions. componentComplete builds
 * that getter and hooks the field into the suggestion keys and its focus node, so the properties
 * have to be set before it. A request can outlast its field, so the coroutines check a weak or
 * guarded pointer after each wait before they touch shared state.
 */
#include "view/SearchAutocomplete.h"

#include "logic/Completion.h"
#include "logic/Debouncer.h"
#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/bindings/BindingsHandler.h"
#include "states/FocusManagerState.h"
#include "view/FieldFocusNode.h"

#include <QMouseEvent>
#include <QQuickWindow>

#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace {
const QString prevName = u"Input.prev_suggestion"_s;
const QString nextName = u"Input.next_suggestion"_s;

// A newer call took the place of a waiting one.
struct CancelledWait : std::exception {};

// One field's debouncer: the wait of its newest call, cancelled by the next call or when the
// field goes.
struct DebounceState {
    DebounceState(SuggestionGetter getter, std::chrono::milliseconds delay) : getter(std::move(getter)), debouncer(delay) {}
    ~DebounceState() { cancel(); }
    // Failing the wait ends the debouncedCall that sits on it with no answer. A settled wait is
    // left alone, so a getter call that has already begun is not interrupted.
    void cancel() {
        if (pending && !pending->isSettled()) pending->fail(std::make_exception_ptr(CancelledWait{}));
    }
    SuggestionGetter getter;
    Debouncer debouncer;
    std::shared_ptr<Completion> pending;
};

Logger& searchLogger() {
    static Logger logger(u"🔎 SearchAutocomplete: "_s);
    return logger;
}

// The waiting call holds only its own wait: a field that goes cancels it.
QCoro::Task<std::optional<Suggestions>> debouncedCall(std::weak_ptr<DebounceState> weak, QString text) {
    std::shared_ptr<Completion> wait;
    {
        // The strong reference must end with this block. Held across the co_await, it would keep
        // the state alive, and the destructor could not cancel the wait when the getter is
        // dropped.
        const auto state = weak.lock();
        if (!state) co_return std::nullopt;
        // Has to come before pending is replaced, which is the state's only way to reach the older
        // wait.
        state->cancel();
        wait = std::make_shared<Completion>();
        state->pending = wait;
        state->debouncer.run([wait] { wait->complete(); });
    }
    try {
        auto waiting = Completion::wait(wait);
        co_await std::move(waiting);
    } catch (const CancelledWait&) {
        searchLogger().view(u"new call"_s);
        co_return std::nullopt;
    }
    SuggestionGetter getter;
    // The state may have gone during the wait, so it is locked again. The getter is copied into
    // this coroutine's frame and so stays valid until its answer is in, even if the state goes
    // meanwhile.
    if (const auto state = weak.lock()) getter = state->getter;
    if (!getter) co_return std::nullopt;
    auto getting = getter(std::move(text));
    co_return co_await std::move(getting);
}

// Each call takes the next number and compares it once its answer is in. With calls 1 and 2 under
// way, the counter stands at 2: answer 1 is dropped and answer 2 is given, whichever comes first.
QCoro::Task<std::optional<Suggestions>> relevantCall(SuggestionGetter getter, std::shared_ptr<quint64> last, QString text) {
    const quint64 call = ++*last;
    auto getting = getter(std::move(text));
    std::optional<Suggestions> answer = co_await std::move(getting);
    if (call != *last) {
        searchLogger().view(u"throwed away"_s);
        co_return std::nullopt;
    }
    co_return answer;
}

// A step as a key handler: it runs on the field while the field lives.
KeyBinding::Handler stepOf(SearchAutocomplete* field, void (SearchAutocomplete::*step)()) {
    return [field = QPointer<SearchAutocomplete>(field), step]() -> KeyboardStateBase* {
        if (field) (field->*step)();
        return nullptr;
    };
}
} // namespace

// ---- SuggestionKeys

SuggestionKeys::SuggestionKeys(FocusManagerState& focus, QObject* parent) : QObject(parent), _focus(focus) {}

// With the list emptied, owner() is null and _apply puts the saved handlers back. Without owners
// there is nothing to undo.
SuggestionKeys::~SuggestionKeys() {
    if (_owners.isEmpty()) return;
    _owners.clear();
    _apply();
}

bool SuggestionKeys::install(SearchAutocomplete* field) {
    if (!_focus.isInit || !field) return false;
    // Saved only once: at a later install the bindings may already hold another field's steps,
    // which would then be taken for the input state's own.
    if (!_saved) {
        const KeyBindingPtr prev = _focus.bindingsHandler.binding(prevName);
        const KeyBindingPtr next = _focus.bindingsHandler.binding(nextName);
        if (prev) _ownPrev = prev->handler;
        if (next) _ownNext = next->handler;
        _saved = true;
    }
    // Keeps a field in the list once, at its end. With A and B installed, installing A again gives
    // B, A, and a single release of A then hands the keys to B.
    _owners.removeAll(field);
    _owners.append(field);
    _apply();
    return true;
}

void SuggestionKeys::release(SearchAutocomplete* field) {
    if (!_owners.removeAll(field)) return;
    _apply();
}

// Sets both bindings from the last owner, so callers change _owners first and then call this. A
// missing binding is skipped without holding up the other one.
void SuggestionKeys::_apply() {
    SearchAutocomplete* field = owner();
    const std::pair<QString, KeyBinding::Handler> steps[] = {
        {prevName, field ? stepOf(field, &SearchAutocomplete::prevSuggestion) : _ownPrev},
        {nextName, field ? stepOf(field, &SearchAutocomplete::nextSuggestion) : _ownNext},
    };
    for (const auto& [name, handler] : steps) {
        const KeyBindingPtr binding = _focus.bindingsHandler.binding(name);
        if (!binding) {
            _logger.warn(u"No binding "_s + name);
            continue;
        }
        binding->handler = handler;
        // An active binding registered a copy of its old handler. An inactive one gets the new
        // handler when the input state becomes current: the keys act only while a field is focused.
        if (binding->active) binding->activate();
    }
}

// ---- SearchAutocomplete

SearchAutocomplete::SearchAutocomplete(QObject* parent) : QAbstractListModel(parent) {}

SearchAutocomplete::~SearchAutocomplete() {
    _watchTaps(false);
    // A field that goes while focused gives the focus up first: the input state must not keep it.
    if (_hasFocus && _focusNode) _focusNode->setHasFocus(false);
    // Follows setHasFocus(false), so the listener is still on the node when the focus is given up.
    _removeFocusListener();
    // _owners holds plain pointers, so the field must leave the list before its memory goes.
    if (_keys) _keys->release(this);
}

// The counter is shared by all copies of the returned getter, while each wrapped getter has its
// own, so calls to one never outdate calls to another.
SuggestionGetter SearchAutocomplete::makeRelevantCall(SuggestionGetter getter) {
    auto last = std::make_shared<quint64>(0);
    return [getter = std::move(getter), last](QString text) { return relevantCall(getter, last, std::move(text)); };
}

// The returned function owns the state and passes each call only a weak reference. When its last
// copy goes, the state's destructor cancels the call still waiting.
SuggestionGetter SearchAutocomplete::debounce(SuggestionGetter getter, std::chrono::milliseconds delay) {
    auto state = std::make_shared<DebounceState>(std::move(getter), delay);
    return [state](QString text) { return debouncedCall(state, std::move(text)); };
}

int SearchAutocomplete::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

// The highlight is not stored in the entries but worked out from _focusedIdx, which is why
// _setFocusedIdx has to announce the rows it affects.
QVariant SearchAutocomplete::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const Suggestion& entry = _suggestions.at(index.row());
    switch (role) {
    case TextRole: return entry.text;
    case IconRole: return entry.icon;
    case IconWeightRole: return entry.iconWeight;
    case HighlightedRole: return index.row() == _focusedIdx;
    default: return {};
    }
}

QHash<int, QByteArray> SearchAutocomplete::roleNames() const {
    return {{TextRole, "text"}, {IconRole, "icon"}, {IconWeightRole, "iconWeight"}, {HighlightedRole, "highlighted"}};
}

// Setters called before this build no getter, so it is made once from the final source and delay.
// If the keys cannot be installed, the focus listener is not added either.
void SearchAutocomplete::componentComplete() {
    _complete = true;
    _rebuildGetter();
    if (!_keys || !_keys->install(this)) return;
    if (_focusNode) {
        _focusListenerId = _focusNode->addListener(_keys->focusManager().getInputFocusListener(_focusNode));
    }
}

void SearchAutocomplete::setSource(SuggestionSource* source) {
    if (_source == source) return;
    _source = source;
    _rebuildGetter();
    Q_EMIT sourceChanged();
}

void SearchAutocomplete::setDebounceDelay(int ms) {
    if (debounceDelay() == ms) return;
    _debounceDelay = std::chrono::milliseconds(qMax(0, ms));
    _rebuildGetter();
    Q_EMIT debounceDelayChanged();
}

// Refused after completion because the listener is added once and later removed through
// _focusNode: a swapped node would leave it behind on the old one.
void SearchAutocomplete::setFocusNode(FieldFocusNode* node) {
    if (_focusNode == node) return;
    if (_complete) {
        _logger.warn(u"The focus node is given once"_s);
        return;
    }
    _focusNode = node;
    Q_EMIT focusNodeChanged();
}

// Refused after completion because the destructor releases the field only from the current _keys.
// Other keys would keep a pointer to a destroyed field.
void SearchAutocomplete::setKeys(SuggestionKeys* keys) {
    if (_keys == keys) return;
    if (_complete) {
        _logger.warn(u"The keys are given once"_s);
        return;
    }
    _keys = keys;
    Q_EMIT keysChanged();
}

void SearchAutocomplete::setFieldItem(QQuickItem* item) {
    if (_fieldItem == item) return;
    if (_fieldItem) disconnect(_fieldItem, nullptr, this, nullptr);
    _fieldItem = item;
    if (item) {
        connect(item, &QQuickItem::windowChanged, this, &SearchAutocomplete::_checkFieldShown);
        connect(item, &QQuickItem::visibleChanged, this, &SearchAutocomplete::_checkFieldShown);
    }
    Q_EMIT tapRegionChanged();
}

void SearchAutocomplete::_checkFieldShown() {
    // Qt tells no focus change to a field taken out of the window (a closed search box).
    if (_hasFocus && _fieldItem && (!_fieldItem->window() || !_fieldItem->isVisible())) onFocusLost();
}

// Replacing the getter drops the old debounce state, so a request still waiting ends without an
// answer. One whose getter call has begun can still deliver its rows.
void SearchAutocomplete::_rebuildGetter() {
    if (!_complete) return;
    _getSuggestionsDebounced = _source ? debounce(_source->getter(), _debounceDelay) : SuggestionGetter{};
}

void SearchAutocomplete::_removeFocusListener() {
    if (_focusListenerId && _focusNode) _focusNode->removeListener(_focusListenerId);
    _focusListenerId = 0;
}

// ---- Events

void SearchAutocomplete::onFocus(const QString& text) {
    _logger.view(u"onFocus"_s);
    _hasFocus = true;
    if (_focusNode) _focusNode->setHasFocus(true);
    _watchTaps(true);
    _setFocusedIdx(-1);
    _startSetSuggestions(text);
}

void SearchAutocomplete::onFocusLost() {
    _logger.view(u"onFocusLost"_s);
    _watchTaps(false);
    // Clearing the flag before telling the node makes a repeated call stop here. A field without
    // the focus must not clear it on a node that another field shares.
    if (!std::exchange(_hasFocus, false)) return;
    if (_focusNode) _focusNode->setHasFocus(false);
}

void SearchAutocomplete::onTextEdited(const QString& text) {
    _logger.view(u"change: "_s + text);
    _setFocusedIdx(-1);
    _startSetSuggestions(text);
}

// The rows stay until the answer for the empty text arrives; they are not emptied here.
void SearchAutocomplete::onCleared() {
    _setFocusedIdx(-1);
    _startSetSuggestions(QString());
}

void SearchAutocomplete::select(int row) {
    if (row < 0 || row >= count()) return;
    // A copy, because the list is emptied below while submitted still needs the text.
    const QString text = _suggestions.at(row).text;
    _logger.view(u"selected: "_s + text);
    Q_EMIT textReplaced(text);
    _setFocusedIdx(-1);
    _setSuggestions({});
    if (_focusNode) _focusNode->unfocus();
    Q_EMIT submitted(text);
}

void SearchAutocomplete::fill(int row) {
    if (row < 0 || row >= count()) return;
    _logger.view(u"fill clicked"_s);
    const QString text = _suggestions.at(row).text;
    Q_EMIT textReplaced(text);
    _setFocusedIdx(-1);
    _startSetSuggestions(text);
}

// Wraps at the end: with 3 rows the highlight goes from -1 to 0, 1, 2 and back to 0.
void SearchAutocomplete::nextSuggestion() {
    _logger.view(u"next"_s);
    if (_suggestions.isEmpty()) return;
    const int last = count() - 1;
    _highlight(_focusedIdx == -1 || _focusedIdx >= last ? 0 : _focusedIdx + 1);
}

// Wraps at the start: with 3 rows both -1 and 0 lead to 2, then 1, then 0.
void SearchAutocomplete::prevSuggestion() {
    _logger.view(u"prev"_s);
    if (_suggestions.isEmpty()) return;
    const int last = count() - 1;
    _highlight(_focusedIdx <= 0 || _focusedIdx > last ? last : _focusedIdx - 1);
}

// The index must be a valid row. No request is started here, so stepping moves through the same
// rows.
void SearchAutocomplete::_highlight(int index) {
    _setFocusedIdx(index);
    Q_EMIT textReplaced(_suggestions.at(index).text);
}

// Both the row losing the highlight and the one gaining it are announced. The range check skips -1
// and an old index beyond a list that has just shrunk.
void SearchAutocomplete::_setFocusedIdx(int index) {
    if (_focusedIdx == index) return;
    const int old = std::exchange(_focusedIdx, index);
    for (const int row : {old, index}) {
        if (row >= 0 && row < count()) Q_EMIT dataChanged(this->index(row), this->index(row), {HighlightedRole});
    }
    Q_EMIT focusedIdxChanged();
}

void SearchAutocomplete::_setSuggestions(Suggestions suggestions) {
    if (suggestions.size() > maxShown) suggestions.resize(maxShown);
    // Compared after the cut and before the move: 12 suggestions replacing 8 rows are cut to 8, so
    // countChanged is not emitted.
    const bool countChanges = suggestions.size() != _suggestions.size();
    beginResetModel();
    _suggestions = std::move(suggestions);
    endResetModel();
    // A highlight that still fits keeps its index, whatever row is there now. Going from 5 rows to
    // 2, index 3 is reset to -1 and index 1 stays.
    if (_focusedIdx >= count()) _setFocusedIdx(-1);
    if (countChanges) Q_EMIT countChanged();
}

void SearchAutocomplete::_startSetSuggestions(const QString& text) {
    startWithoutWaiting(setSuggestions(text), u"setSuggestions"_s, _logger);
}

QCoro::Task<> SearchAutocomplete::setSuggestions(QString text) {
    // Empty before completion or without a source; the shown rows then stay.
    if (!_getSuggestionsDebounced) co_return;
    const QPointer<SearchAutocomplete> self(this);
    std::optional<Suggestions> answer;
    try {
        auto getting = _getSuggestionsDebounced(std::move(text));
        answer = co_await std::move(getting);
    } catch (...) {
        // A failing getter (a plugin's script error) leaves the list as it was.
        searchLogger().error(u"getSuggestions failed: "_s + exceptionText(std::current_exception()));
        co_return;
    }
    // No answer keeps the shown rows, whereas an answer with an empty list clears them.
    if (!self || !answer) co_return;
    _setSuggestions(std::move(*answer));
}

// ---- Taps outside the field and its list

void SearchAutocomplete::_watchTaps(bool on) {
    // The old filter is removed even when watching is turned on, so it follows a field that has
    // moved to another window.
    if (_tapWindow) _tapWindow->removeEventFilter(this);
    _tapWindow = nullptr;
    if (!on || !_fieldItem || !_fieldItem->window()) return;
    _tapWindow = _fieldItem->window();
    _tapWindow->installEventFilter(this);
}

// Returns false on every path, so the press still reaches whatever was tapped. The position is
// mapped into each item's own coordinates, and a hidden list does not count as inside.
bool SearchAutocomplete::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _tapWindow || event->type() != QEvent::MouseButtonPress) return false;
    const QPointF at = static_cast<QMouseEvent*>(event)->scenePosition();
    for (const QQuickItem* item : {_fieldItem.data(), _listItem.data()}) {
        if (item && item->isVisible() && item->contains(item->mapFromScene(at))) return false;
    }
    _logger.view(u"onTapOutside"_s);
    if (_focusNode) _focusNode->unfocus();
    return false;
}
