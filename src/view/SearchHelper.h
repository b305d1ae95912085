#pragma once

#include "logic/Logger.h"
#include "logic/Source.h"
#include "view/SearchAutocomplete.h"

#include <QPointer>

class AppState;

// The main window's search over the current music source (QML type "SearchHelper"): its
// suggestions, then the search history, and the search itself. It holds the source by id, so a
// request after the source was dropped or reloaded reaches the source registered under that id
// now, or is dropped with a log line.
class SearchHelper : public SuggestionSource {
    Q_OBJECT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(QString sourceId MEMBER _sourceId NOTIFY sourceIdChanged)
public:
    using SourceLookup = std::function<SourcePtr(const QString& id)>;
    // The glyphs of the two kinds of entries, in the thin weight.
    static constexpr int searchIcon = 58124;
    static constexpr int historyIcon = 57760;

    explicit SearchHelper(QObject* parent = nullptr);

    // The suggestions of the source, wrapped once so that only the newest answer counts.
    SuggestionGetter getter() const override { return _relevantGetter; }
    // The source's suggestions for `text` with the search icon, then the whole history with the
    // history icon; the history alone when the source has none.
    QCoro::Task<std::optional<Suggestions>> getSuggestions(QString text);
    // Runs the search in the background and closes the narrow search box at once.
    Q_INVOKABLE void submit(const QString& text);
    // Searches the source, then records the text in the history whether the search worked or not.
    QCoro::Task<> search(QString text);

    AppState* appState() const { return _appState; }
    void setAppState(AppState* state);
    const QString& sourceId() const { return _sourceId; }
    void setSourceId(const QString& id) { _sourceId = id; }
    // Where the source is found by its id; the application state's sources unless set.
    SourceLookup lookup;

Q_SIGNALS:
    void appStateChanged();
    void sourceIdChanged();

private:
    SourcePtr _source() const;

    QPointer<AppState> _appState;
    QString _sourceId;
    SuggestionGetter _relevantGetter;
    Logger _logger{QStringLiteral("🔎 SearchBox: ")};
};
