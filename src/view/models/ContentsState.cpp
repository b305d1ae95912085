/*
 * Turns the app, playback, focus and download states into the values and signals that the source
 * page's views bind to. App changes run through _onAppChanged, which rebuilds the item models if
 * the page object or its version differs and then emits changed; download, selection and duration
 * changes go to _refreshModels, which keeps the models in place. The getters compute from _music
 * and _models when asked, so both must be current before changed goes out. Scrolling runs both
 * ways: keyboard moves reach the view through BodyScroll and jumpRequested, and the view answers
 * through setListViewport and onScrollEnd.
 */
#include "view/models/ContentsState.h"

#include "logic/EventRegistrar.h"
#include "logic/async.h"
#include "logic/lang/Lang.h"
#include "states/AppState.h"
#include "states/DownloadsState.h"
#include "states/FocusManagerState.h"
#include "states/PlaybackState.h"
#include "states/focus_states/BodyNavStatePattern.h"
#include "view/PictureProvider.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {
// The list form's set is key 0; grid sections without an index of their own (those a host source
// built) get keys apart from every plugin index, one per section.
constexpr int hostSectionKeys = 1 << 24;

// The list form's scroll view as keyboard navigation sees it.
class BodyScroll final : public ListScrollController {
public:
    BodyScroll(std::function<bool()> attached, std::function<void(double)> jump)
        : _attached(std::move(attached)), _jump(std::move(jump)) {}
    bool hasClients() const override { return _attached(); }
    void jumpTo(double offset) override { _jump(offset); }

private:
    std::function<bool()> _attached;
    std::function<void(double)> _jump;
};
} // namespace

ContentsState::ContentsState(AppState& appState, PlaybackState& playback, FocusManagerState& focus,
                             ItemsModelLinks links, QObject* parent)
    : QObject(parent), _appState(appState), _playback(playback), _focus(focus), _links(links) {
    connect(&_appState, &AppState::changed, this, &ContentsState::_onAppChanged);
    connect(&_focus, &FocusManagerState::changed, this, &ContentsState::focusChanged);
    connect(&_links.downloads, &DownloadsState::changed, this, &ContentsState::_refreshModels);
    connect(&_links.selection, &SelectionState::changed, this, &ContentsState::_refreshModels);
    // Only a new learnt length matters here; the position has its own signal.
    connect(&_playback, &PlaybackState::changed, this, [this] {
        // exchange stores the new version and returns the old one: going from 3 to 4 refreshes
        // once, and later playback changes that still report 4 do nothing.
        const int version = _playback.playback().durationsVersion();
        if (std::exchange(_durationsVersion, version) != version) _refreshModels();
    });
    _durationsVersion = _playback.playback().durationsVersion();
    // The viewport alone does not decide: it keeps its last height until the view reports again,
    // and the page may have turned into a grid by then.
    _scroll = std::make_unique<BodyScroll>([this] { return _listViewport > 0 && isListForm(); },
                                           [this](double offset) { Q_EMIT jumpRequested(offset); });
    if (BodyNavStatePattern* body = _focus.bodyNavState()) {
        // The callback captures this but is stored in the focus state, so the destructor has to
        // clear it. It reads the scroll position and viewport anew on each call.
        body->listNav.getScrollProps = [this] {
            return std::pair<ListNavitatorScrollProps, ListScrollController*>{{rowExtent, scrollPos(), _listViewport},
                                                                              _scroll.get()};
        };
    }
    _onAppChanged();
}

ContentsState::~ContentsState() {
    if (BodyNavStatePattern* body = _focus.bodyNavState()) body->listNav.getScrollProps = {};
    // The list is emptied before the models are deleted, so nothing called meanwhile can find a
    // dangling pointer in _models.
    qDeleteAll(std::exchange(_models, {}));
}

Debouncer& ContentsState::scrollEndDebouncer() {
    static Debouncer debouncer(std::chrono::milliseconds(200));
    return debouncer;
}

// The order of the checks is the priority. While the source is not loaded the answer is Loading
// even if there is an error text; the text only chooses between Body and Error at the end.
ContentsState::Guard ContentsState::decideGuard(bool isAudioGranted, bool isShowChooseMusicDir, bool isSourceLoaded,
                                                const QString& errorText) {
    if (!isAudioGranted) return NoPermission;
    if (isShowChooseMusicDir) return ChooseMusicDir;
    if (!isSourceLoaded) return Loading;
    return errorText.isEmpty() ? Body : Error;
}

// A picture fixes the height whatever else the header holds. Otherwise a subtitle and a button
// give 99 + 40 + 8 = 147, and neither gives 72 + 8 = 80. A subtitle that is present but empty
// still counts as one.
int ContentsState::headerHeightOf(const PageHeaderDescr* header) {
    if (!header) return 0;
    if (header->picture) return 150;
    return (header->subtitle ? 99 : 72) + (header->actionBtnDescr ? 40 : 0) + 8;
}

QString ContentsState::pageActionIcon() const {
    return hasPageAction() && _music->actionBtnDescr->icon ? enumName(*_music->actionBtnDescr->icon) : QString();
}

QString ContentsState::headerActionIcon() const {
    return headerHasAction() && _music->wrapper->actionBtnDescr->icon ? enumName(*_music->wrapper->actionBtnDescr->icon) : QString();
}

QString ContentsState::headerPicture() const {
    return headerHasPicture() ? _links.pictures.urlOf(_music->wrapper->picture) : QString();
}

int ContentsState::guard() const {
    return decideGuard(_appState.isAudioGranted(), _appState.isShowChooseMusicDir(), _appState.isSourceLoaded(),
                       errorText());
}

QString ContentsState::errorText() const {
    const Source* source = _appState.currentSource();
    return source ? source->errorText() : QString();
}

// The page type's number goes out unchanged, so PageKind has to keep the same numbering as the
// type behind it.
int ContentsState::pageKind() const { return _page ? int(_page->type()) : NoPage; }

bool ContentsState::isListForm() const {
    // The emptiness check must come before first(), which needs a list with at least one element.
    return _music && !_music->sectionlist.isEmpty() && _music->sectionlist.first()->rowsCount == -1;
}

QList<QObject*> ContentsState::sections() const {
    // The list form's only model goes out through listModel instead.
    if (isListForm()) return {};
    QList<QObject*> list;
    for (ItemsModel* model : _models) list << model;
    return list;
}

QString ContentsState::headerTitle() const {
    if (!hasHeader()) return {};
    const QString& title = _music->wrapper->title;
    return title == u"__favourites__"_s ? lang().Favourites : title;
}

QString ContentsState::headerSubtitle() const {
    return hasHeader() ? _music->wrapper->subtitle.value_or(QString()) : QString();
}

bool ContentsState::isBodyNav() const { return _focus.stateName() == u"BodyNav"_s; }

int ContentsState::focusRow() const {
    if (!isBodyNav() || !isListForm()) return -1;
    // isListForm has already shown that _music is set, so it can be dereferenced here.
    return _focus.bodyNavState()->calcIndex(_music->scrollPos);
}

void ContentsState::_onAppChanged() {
    const PageDescrPtr page = _appState.currPage();
    const auto music = std::dynamic_pointer_cast<MusicPageDescr>(page);
    const int version = music ? music->version : 0;
    // Compares page objects by address. Holding _page keeps the old page alive, so a new page
    // cannot turn up at the same address and pass for it. Pages other than music pages count as
    // version 0 and rebuild only when the object changes.
    if (page != _page || version != _version) {
        _page = page;
        _music = music;
        _version = version;
        _rebuild();
    }
    // Sent even without a rebuild, because the guard and the error text can change while the page
    // stays the same.
    Q_EMIT changed();
}

void ContentsState::_rebuild() {
    const QList<ItemsModel*> old = std::exchange(_models, {});
    ++_pageKey;
    // A playlist being modified gets a new page key but no item models.
    if (_music && !_music->isModifyPlaylist) {
        if (isListForm()) {
            _models << new ItemsModel(_links, _music->sectionlist.first(), 0, 0, this);
        } else {
            for (int i = 0; i < _music->sectionlist.size(); ++i) {
                const SectionDescrPtr& section = _music->sectionlist.at(i);
                // A section at position 2 with index -1 gets key 16777216 + 2 = 16777218, while
                // one with index 3 keeps 3. The model is still given the unchanged index, -1
                // included, for its actions.
                const int key = section->index >= 0 ? section->index : hostSectionKeys + i;
                _models << new ItemsModel(_links, section, key, section->index, this);
            }
        }
    }
    _logger.debug(u"page built, "_s + QString::number(_models.size()) + u" sections"_s);
    // The views drop their delegates on the change signal that follows; the old models go after.
    for (ItemsModel* model : old) model->deleteLater();
}

void ContentsState::_refreshModels() {
    for (ItemsModel* model : _models) model->refresh();
}

void ContentsState::grant() { _appState.grantAudioAccess(); }

void ContentsState::reload() {
    gLogger().view(u"reload"_s);
    Source* source = _appState.currentSource();
    if (source) startWithoutWaiting(source->reloadAsync(), u"SourceContents reload"_s, _logger);
}

namespace {
// The parameters live in the coroutine's frame: source stays alive until the reload ends, and self
// turns null if the state is destroyed meanwhile. done captures the bare state pointer, so it may
// run only while self is set. A failed reload is logged and still reaches done.
QCoro::Task<> refreshSource(QPointer<ContentsState> self, SourcePtr source, std::function<void()> done) {
    try {
        auto reloading = source->reloadAsync();
        co_await std::move(reloading);
    } catch (const std::exception& error) {
        gLogger().error(u"refresh failed: "_s + QString::fromUtf8(error.what()));
    }
    if (self) done();
}
} // namespace

void ContentsState::refresh() {
    const QString id = _appState.currentSourceId();
    // Looked up by id to get an owning pointer, which the running reload needs; an unknown id
    // gives null.
    const SourcePtr source = _appState.sources().value(id);
    if (!source || _isRefreshing) return;
    // Must be set before the task starts: a reload that finishes at once runs the callback inside
    // the call below, and setting the flag afterwards would leave it true.
    _isRefreshing = true;
    Q_EMIT refreshingChanged();
    startWithoutWaiting(refreshSource(this, source,
                                      [this] {
                                          _isRefreshing = false;
                                          Q_EMIT refreshingChanged();
                                      }),
                        u"SourceContents refresh"_s, _logger);
}

void ContentsState::runHeaderAction() {
    if (headerHasAction() && _music->wrapper->actionBtnDescr->callback) _music->wrapper->actionBtnDescr->callback();
}

void ContentsState::runPageAction() {
    if (hasPageAction() && _music->actionBtnDescr->callback) _music->actionBtnDescr->callback();
}

void ContentsState::pageLaidOut() {
    // The flag goes first because listeners may read focusRow during the signal.
    _focus.restoreBodyIndex = true;
    Q_EMIT focusChanged();
}

// A height that is not finite counts as 0, the same as a view that has gone.
void ContentsState::setListViewport(double viewport) { _listViewport = std::isfinite(viewport) ? viewport : 0; }

void ContentsState::onScrollEnd(double offset, double minExtent, double maxExtent, double viewport) {
    if (!std::isfinite(offset)) return;
    // The offset is kept in the page object, so showing that same object again finds its old
    // position.
    if (_music) _music->scrollPos = offset;
    if (isBodyNav()) _focus.bodyNavState()->putFocusInScrollU({rowExtent, offset, viewport});
    // With extents 0 to 1000, viewport 600 and offset 300 the report says 300 before, 700 after,
    // 600 inside and 1600 in total. Overscrolled to -50 it says 0 before, 1050 after and 550
    // inside, as the 50 beyond the edge show no content.
    const Json report = {{"extentBefore", std::max(0.0, offset - minExtent)},
                         {"extentAfter", std::max(0.0, maxExtent - offset)},
                         {"extentInside", viewport - std::clamp(minExtent - offset, 0.0, viewport) -
                                              std::clamp(offset - maxExtent, 0.0, viewport)},
                         {"extentTotal", maxExtent - minExtent + viewport}};
    // Captures a copy of the report and not this, so the delayed call works even after the state
    // is destroyed.
    scrollEndDebouncer().run([report] {
        gLogger().debug(u"source scrollend"_s);
        eventRegistrar().scrollEndListeners.fire(report);
    });
}

void ContentsState::logBuild(const QString& what, bool alsoDebug) {
    gLogger().build(what);
    if (alsoDebug) gLogger().debug(what);
}
