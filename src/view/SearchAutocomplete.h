#pragma once

#include "logic/Logger.h"
#include "logic/bindings/KeyBinding.h"
#include "view/FieldFocusNode.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class FocusManagerState;
class SearchAutocomplete;

// One entry of a suggestion list: its icon (a code point of the icon font in a weight) and its text.
struct Suggestion {
    int icon = -1;
    int iconWeight = 0;
    QString text;
    bool operator==(const Suggestion&) const = default;
};
using Suggestions = QList<Suggestion>;
// Suggestions for a text; none means no new answer: the shown list stays.
using SuggestionGetter = std::function<QCoro::Task<std::optional<Suggestions>>(QString text)>;

// Where a search field gets its suggestions (the main window's search box, the plugin catalogue).
class SuggestionSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The getter a field asks; made once per source.
    virtual SuggestionGetter getter() const = 0;
};

// Which field owns the two suggestion keys ("Input.prev_suggestion", "Input.next_suggestion"):
// the most recent one that is still alive. When it goes, the keys go back to the field before
// it, or to the input state's own handlers.
class SuggestionKeys : public QObject {
    Q_OBJECT
public:
    explicit SuggestionKeys(FocusManagerState& focus, QObject* parent = nullptr);
    ~SuggestionKeys() override;

    FocusManagerState& focusManager() const { return _focus; }
    // Installs the field's steps unless the focus manager is not initialised yet; answers whether.
    bool install(SearchAutocomplete* field);
    void release(SearchAutocomplete* field);
    // The field whose steps the keys run now; none for the input state's own.
    SearchAutocomplete* owner() const { return _owners.isEmpty() ? nullptr : _owners.constLast(); }

private:
    void _apply();

    FocusManagerState& _focus;
    QList<SearchAutocomplete*> _owners;
    // The input state's own handlers, saved at the first install.
    KeyBinding::Handler _ownPrev;
    KeyBinding::Handler _ownNext;
    bool _saved = false;
    Logger _logger{QStringLiteral("🔎 SearchAutocomplete: ")};
};

// The state of one search field with suggestions (QML type "Autocomplete"): the at most 8 entries
// shown under it, the keyboard-highlighted one, the debounced and relevance-checked requests for
// them, the field's input listener and the taps outside the field and its list. The field's text
// lives in the QML text field: the steps that change it emit textReplaced.
class SearchAutocomplete : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(SuggestionSource* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int debounceDelay READ debounceDelay WRITE setDebounceDelay NOTIFY debounceDelayChanged)
    Q_PROPERTY(FieldFocusNode* focusNode READ focusNode WRITE setFocusNode NOTIFY focusNodeChanged)
    Q_PROPERTY(SuggestionKeys* keys READ keys WRITE setKeys NOTIFY keysChanged)
    Q_PROPERTY(QQuickItem* fieldItem READ fieldItem WRITE setFieldItem NOTIFY tapRegionChanged)
    Q_PROPERTY(QQuickItem* listItem MEMBER _listItem NOTIFY tapRegionChanged)
    Q_PROPERTY(int focusedIdx READ focusedIdx NOTIFY focusedIdxChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { TextRole = Qt::UserRole + 1, IconRole, IconWeightRole, HighlightedRole };
    static constexpr int maxShown = 8;

    explicit SearchAutocomplete(QObject* parent = nullptr);
    ~SearchAutocomplete() override;

    // Wraps a getter so that only the answer to its newest call is given; older answers give none.
    static SuggestionGetter makeRelevantCall(SuggestionGetter getter);
    // Wraps a getter so that a call waits `delay` first and is given none when a newer call came
    // meanwhile. A delay of zero still waits for a later turn of the event loop. A getter call that
    // has begun runs to its end.
    static SuggestionGetter debounce(SuggestionGetter getter, std::chrono::milliseconds delay);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void classBegin() override {}
    // The keys and the input listener are installed once the properties are set.
    void componentComplete() override;

    // The events of the field.
    Q_INVOKABLE void onFocus(const QString& text);
    Q_INVOKABLE void onFocusLost();
    Q_INVOKABLE void onTextEdited(const QString& text);
    // The clear button; the field has emptied its text.
    Q_INVOKABLE void onCleared();
    // A row is tapped: its text goes into the field and is submitted; the field gives up the focus.
    Q_INVOKABLE void select(int row);
    // A row's fill button: its text goes into the field, nothing is submitted.
    Q_INVOKABLE void fill(int row);
    void nextSuggestion();
    void prevSuggestion();

    // Asks for the suggestions of `text` and shows the answer.
    QCoro::Task<> setSuggestions(QString text);

    SuggestionSource* source() const { return _source; }
    void setSource(SuggestionSource* source);
    int debounceDelay() const { return int(_debounceDelay.count()); }
    void setDebounceDelay(int ms);
    FieldFocusNode* focusNode() const { return _focusNode; }
    void setFocusNode(FieldFocusNode* node);
    SuggestionKeys* keys() const { return _keys; }
    // The field's box: with the list, the region whose taps are not outside. A field taken out of
    // the window or hidden while focused counts as unfocused.
    QQuickItem* fieldItem() const { return _fieldItem; }
    void setFieldItem(QQuickItem* item);
    void setKeys(SuggestionKeys* keys);
    int focusedIdx() const { return _focusedIdx; }
    int count() const { return int(_suggestions.size()); }
    const Suggestions& suggestions() const { return _suggestions; }
    // Whether this field's input listener is on its focus node.
    bool hasFocusListener() const { return _focusListenerId != 0; }

    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    void sourceChanged();
    void debounceDelayChanged();
    void focusNodeChanged();
    void keysChanged();
    void tapRegionChanged();
    void focusedIdxChanged();
    void countChanged();
    // The field's text becomes `text`, the cursor after its last character.
    void textReplaced(const QString& text);
    void submitted(const QString& text);

private:
    void _rebuildGetter();
    void _setSuggestions(Suggestions suggestions);
    void _setFocusedIdx(int index);
    void _highlight(int index);
    void _watchTaps(bool on);
    void _removeFocusListener();
    void _startSetSuggestions(const QString& text);
    void _checkFieldShown();

    QPointer<SuggestionSource> _source;
    std::chrono::milliseconds _debounceDelay{300};
    QPointer<FieldFocusNode> _focusNode;
    QPointer<SuggestionKeys> _keys;
    QPointer<QQuickItem> _fieldItem;
    QPointer<QQuickItem> _listItem;
    QPointer<QObject> _tapWindow;
    SuggestionGetter _getSuggestionsDebounced;
    Suggestions _suggestions;
    int _focusedIdx = -1;
    int _focusListenerId = 0;
    // This field has the focus node's focus (the main node is shared by the two layouts' fields).
    bool _hasFocus = false;
    bool _complete = false;
    Logger _logger{QStringLiteral("🔎 SearchAutocomplete: ")};
};
