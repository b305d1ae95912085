#pragma once

#include "logic/Debouncer.h"
#include "logic/Logger.h"
#include "logic/PageDescr.h"
#include "logic/bindings/SimpleListNavigator.h"
#include "view/models/ItemsModel.h"

#include <QObject>
#include <QPointer>

#include <memory>

class AppState;
class FocusManagerState;
class PlaybackState;

// What the body of the source page shows: the guard in front of it, the kind of the current page,
// and for a music page its header, its form and one item model per shown section. The views bind
// to it; a new page object or a new page version makes new models (pageKey changes), anything else
// changes single rows.
class ContentsState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(int guard READ guard NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(int pageKind READ pageKind NOTIFY changed)
    Q_PROPERTY(int pageKey READ pageKey NOTIFY changed)
    Q_PROPERTY(bool isModifyPlaylist READ isModifyPlaylist NOTIFY changed)
    Q_PROPERTY(bool isListForm READ isListForm NOTIFY changed)
    Q_PROPERTY(QObject* listModel READ listModel NOTIFY changed)
    Q_PROPERTY(QList<QObject*> sections READ sections NOTIFY changed)
    Q_PROPERTY(bool hasHeader READ hasHeader NOTIFY changed)
    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY changed)
    Q_PROPERTY(QString headerSubtitle READ headerSubtitle NOTIFY changed)
    Q_PROPERTY(bool headerHasPicture READ headerHasPicture NOTIFY changed)
    Q_PROPERTY(QString headerPicture READ headerPicture NOTIFY changed)
    Q_PROPERTY(QString headerActionText READ headerActionText NOTIFY changed)
    Q_PROPERTY(bool headerHasAction READ headerHasAction NOTIFY changed)
    Q_PROPERTY(QString headerActionIcon READ headerActionIcon NOTIFY changed)
    Q_PROPERTY(int headerHeight READ headerHeight NOTIFY changed)
    Q_PROPERTY(bool hasPageAction READ hasPageAction NOTIFY changed)
    Q_PROPERTY(QString pageActionText READ pageActionText NOTIFY changed)
    // The icon's name, "" for none.
    Q_PROPERTY(QString pageActionIcon READ pageActionIcon NOTIFY changed)
    Q_PROPERTY(double scrollPos READ scrollPos NOTIFY changed)
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY refreshingChanged)
    Q_PROPERTY(bool isBodyNav READ isBodyNav NOTIFY focusChanged)
    Q_PROPERTY(int focusRow READ focusRow NOTIFY focusChanged)
public:
    // In the order they are decided: the first that holds is shown.
    enum Guard { NoPermission, ChooseMusicDir, Loading, Body, Error };
    Q_ENUM(Guard)
    enum PageKind { NoPage = -1, MusicPage, ControlsPage, WebViewPage };
    Q_ENUM(PageKind)

    static constexpr double rowExtent = 68;

    ContentsState(AppState& appState, PlaybackState& playback, FocusManagerState& focus, ItemsModelLinks links,
                  QObject* parent = nullptr);
    ~ContentsState() override;

    static Guard decideGuard(bool isAudioGranted, bool isShowChooseMusicDir, bool isSourceLoaded,
                             const QString& errorText);
    // Without a header 0; with a picture 150; else 72 (99 with a subtitle), 40 more with a button, plus 8.
    static int headerHeightOf(const PageHeaderDescr* header);

    int guard() const;
    QString errorText() const;
    int pageKind() const;
    int pageKey() const { return _pageKey; }
    bool isModifyPlaylist() const { return _music && _music->isModifyPlaylist; }
    // A first section of rowsCount -1 makes the page one list of that section's items.
    bool isListForm() const;
    QObject* listModel() const { return isListForm() ? _models.value(0) : nullptr; }
    QList<QObject*> sections() const;
    bool hasHeader() const { return _music && _music->wrapper; }
    QString headerTitle() const;
    QString headerSubtitle() const;
    bool headerHasPicture() const { return hasHeader() && _music->wrapper->picture.has_value(); }
    QString headerPicture() const;
    bool headerHasAction() const { return hasHeader() && _music->wrapper->actionBtnDescr; }
    QString headerActionText() const { return headerHasAction() ? _music->wrapper->actionBtnDescr->text : QString(); }
    QString headerActionIcon() const;
    int headerHeight() const { return _music ? headerHeightOf(_music->wrapper.get()) : 0; }
    bool hasPageAction() const { return _music && _music->actionBtnDescr; }
    QString pageActionText() const { return hasPageAction() ? _music->actionBtnDescr->text : QString(); }
    QString pageActionIcon() const;
    double scrollPos() const { return _music ? _music->scrollPos : 0.0; }
    bool isRefreshing() const { return _isRefreshing; }
    bool isBodyNav() const;
    // The keyboard-focused row of the list form; -1 for none.
    int focusRow() const;
    ItemsModel* model(int i) const { return _models.value(i); }

    // The buttons of the guards, started without waiting.
    Q_INVOKABLE void grant();
    Q_INVOKABLE void reload();
    // Pull to refresh: reloads the current source; isRefreshing stays true until the reload ends or fails.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void runHeaderAction();
    Q_INVOKABLE void runPageAction();
    // A page was laid out: the list form restores its focus row from the scroll position.
    Q_INVOKABLE void pageLaidOut();
    // The list form's view shows (viewport > 0, the height keyboard navigation counts with) or
    // went (0); while it shows, keyboard moves scroll it through jumpRequested.
    Q_INVOKABLE void setListViewport(double viewport);
    // A scroll of the body ended: stores the offset at once and reports the extents to the plugin
    // sources 200 ms after the last scroll end of any page.
    Q_INVOKABLE void onScrollEnd(double offset, double minExtent, double maxExtent, double viewport);

    // A view's build, at the build level (and at the debug level when asked).
    Q_INVOKABLE void logBuild(const QString& what, bool alsoDebug = false);

    // Shared by every page.
    static Debouncer& scrollEndDebouncer();

Q_SIGNALS:
    void changed();
    void refreshingChanged();
    void focusChanged();
    // Keyboard navigation scrolls the list form to that offset.
    void jumpRequested(double offset);

private:
    void _onAppChanged();
    void _rebuild();
    void _refreshModels();

    AppState& _appState;
    PlaybackState& _playback;
    FocusManagerState& _focus;
    ItemsModelLinks _links;
    PageDescrPtr _page;
    MusicPageDescrPtr _music;
    int _version = 0;
    int _pageKey = 0;
    int _durationsVersion = 0;
    QList<ItemsModel*> _models;
    bool _isRefreshing = false;
    double _listViewport = 0;
    std::unique_ptr<ListScrollController> _scroll;
    Logger _logger{QStringLiteral("SourceContents: ")};
};
