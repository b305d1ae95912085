/*
 * Supplies the search box with suggestions and runs the searches it submits. Requests pass the
 * relevance check set up in the constructor and reach getSuggestions, which places the source's
 * answers ahead of the saved history. A submitted search runs in a free coroutine with its own
 * copies, so it can outlast the helper.
 */
#include "view/SearchHelper.h"

#include "logic/Exception.h"
#include "logic/PriorityStorage.h"
#include "logic/async.h"
#include "states/AppState.h"
#include "view/iconsMap.h"

using namespace Qt::StringLiterals;

namespace {
// The history as entries, most recent first.
Suggestions historyEntries(const QStringList& history) {
    Suggestions entries;
    entries.reserve(history.size());
    for (const QString& text : history) entries.append({SearchHelper::historyIcon, int(IconWeight::thin), text});
    return entries;
}

// Lets the getter in the constructor remain a plain function that returns a task; as a coroutine,
// the lambda would depend on its captures outliving the call.
QCoro::Task<std::optional<Suggestions>> noAnswer() { co_return std::nullopt; }

Logger& searchBoxLogger() {
    static Logger logger(u"🔎 SearchBox: "_s);
    return logger;
}

// Touches nothing of the box, which closes while the search runs.
QCoro::Task<> searchAsync(QPointer<AppState> appState, SourcePtr source, QString sourceId, QString text) {
    Logger& logger = searchBoxLogger();
    logger.view(u"Search Btn clicked"_s);
    if (source) {
        try {
            auto searching = source->searchAsync(text);
            co_await std::move(searching);
        } catch (...) {
            logger.error(u"Exception in searchAsync: "_s + exceptionText(std::current_exception()));
        }
    } else {
        logger.log(u"search: no source \""_s + sourceId + u"\" now, dropped"_s);
    }
    // A failed search or a missing source also gets here, so the text is saved to the history
    // either way, but only after the search has ended.
    if (!appState) co_return;
    appState->searchSuggestionsStorage().addAndSave(text);
    appState->update();
}
} // namespace

SearchHelper::SearchHelper(QObject* parent) : SuggestionSource(parent) {
    // Wrapped once, so all requests count on the same counter. The guarded pointer covers copies
    // of the getter that outlive the helper.
    _relevantGetter = SearchAutocomplete::makeRelevantCall([self = QPointer<SearchHelper>(this)](QString text) {
        return self ? self->getSuggestions(std::move(text)) : noAnswer();
    });
}

void SearchHelper::setAppState(AppState* state) {
    if (_appState == state) return;
    _appState = state;
    Q_EMIT appStateChanged();
}

// A set lookup decides alone: its null is not followed by a look into the application state.
// Callers have to handle null.
SourcePtr SearchHelper::_source() const {
    if (lookup) return lookup(_sourceId);
    return _appState ? _appState->sources().value(_sourceId) : nullptr;
}

QCoro::Task<std::optional<Suggestions>> SearchHelper::getSuggestions(QString text) {
    const QPointer<SearchHelper> self(this);
    const SourcePtr source = _source();
    if (!source) {
        _logger.log(u"getSuggestions: no source \""_s + _sourceId + u"\" now, dropped"_s);
        co_return std::nullopt;
    }
    auto getting = source->getSuggestionsAsync(std::move(text));
    const std::optional<QStringList> answer = co_await std::move(getting);
    // Both the helper and the application state may have gone while the source was answering.
    if (!self || !self->_appState) co_return std::nullopt;
    Suggestions result;
    if (answer) {
        for (const QString& suggestion : *answer) result.append({searchIcon, int(IconWeight::thin), suggestion});
    }
    // Added even when the source gave no answer. The field keeps the first 8 entries, so 5 answers
    // leave room for 3 from the history and 10 leave none.
    result.append(historyEntries(self->_appState->searchSuggestionsStorage().list()));
    co_return result;
}

void SearchHelper::submit(const QString& text) {
    _logger.view(u"search: "_s + text);
    startWithoutWaiting(search(text), u"search"_s, _logger);
    if (!_appState) return;
    if (_appState->isSearchShown()) _appState->setSearchShown(false);
    else _appState->update();
}

// Not a coroutine itself: the members are read and copied during the call, and the running search
// never comes back to this helper.
QCoro::Task<> SearchHelper::search(QString text) {
    return searchAsync(_appState, _source(), _sourceId, std::move(text));
}
