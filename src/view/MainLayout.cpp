/*
 * Ties the main pages' list and drawers to the shared focus and application state, keeps column
 * sizes in the settings and does size arithmetic. Callbacks put into those shared states either
 * watch their target through a QPointer or are removed before it goes. Stored fractions are read
 * from the settings at each call, and a save writes first and signals afterwards, so listeners
 * recompute from the new values. The static functions depend on their arguments alone.
 */
#include "view/MainLayout.h"

#include "logic/Config.h"
#include "logic/async.h"
#include "states/AppState.h"
#include "states/FocusManagerState.h"
#include "states/focus_states/SidebarNavStatePattern.h"

#include <QQuickItem>

#include <QVariantList>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {
const char* const sidebarKey = "sidebarWidthPercentage";
const char* const rightPanelKey = "rightPanelWidthPercentage";
const char* const rightPanelOpenKey = "isRightPanelOpen";
} // namespace

// A Flickable as the navigator's scroll controller, read at each call.
class MainLayout::FlickableScroll final : public ListScrollController {
public:
    // Turns null by itself when the item is destroyed, so the list then counts as having no
    // clients.
    QPointer<QQuickItem> list;
    bool hasClients() const override { return bool(list); }
    void jumpTo(double offset) override {
        if (list) list->setProperty("contentY", offset);
    }
    ListNavitatorScrollProps props() const {
        if (!list) return {sidebarRow, 0, 0};
        return {sidebarRow, list->property("contentY").toDouble(), list->height()};
    }
    static constexpr double sidebarRow = 58;
};

MainLayout::MainLayout(Config& config, AppState& appState, FocusManagerState& focus, QObject* parent)
    : QObject(parent), _config(config), _appState(appState), _focus(focus),
      _sidebarScroll(std::make_unique<FlickableScroll>()) {}

MainLayout::~MainLayout() {
    // The callback holds a bare pointer to _sidebarScroll, so it has to go before that member is
    // freed.
    if (SidebarNavStatePattern* nav = _focus.sidebarNavState()) nav->listNav.getScrollProps = nullptr;
}

void MainLayout::attachSidebarList(QQuickItem* list) {
    _sidebarScroll->list = list;
    SidebarNavStatePattern* nav = _focus.sidebarNavState();
    if (!nav) return;
    // Captures the controller, not the list: a list attached later is picked up without installing
    // the callback again.
    nav->listNav.getScrollProps = [scroll = _sidebarScroll.get()] {
        return std::pair<ListNavitatorScrollProps, ListScrollController*>{scroll->props(), scroll};
    };
}

void MainLayout::detachSidebarList(QQuickItem* list) {
    // When a new list has attached before the old one detaches, the late detach must not unhook
    // the new one.
    if (_sidebarScroll->list != list) return;
    _sidebarScroll->list = nullptr;
}

void MainLayout::onSidebarScrollEnd() {
    SidebarNavStatePattern* nav = _focus.sidebarNavState();
    if (!nav || !_sidebarScroll->list || _focus.stateName() != u"SidebarNav"_s) return;
    if (nav->listNav.putFocusInScroll(_sidebarScroll->props())) _focus.update();
}

void MainLayout::attachDrawers(QObject* drawers) {
    _drawers = drawers;
    // The callbacks carry their own guarded copy, so calling them after the drawers were destroyed
    // does nothing.
    const QPointer<QObject> target(drawers);
    _appState.closeDrawer = [target] {
        if (target) QMetaObject::invokeMethod(target, "closeDrawer");
    };
    _appState.closeEndDrawer = [target] {
        if (target) QMetaObject::invokeMethod(target, "closeEndDrawer");
    };
}

void MainLayout::detachDrawers(QObject* drawers) {
    if (_drawers != drawers) return;
    _drawers = nullptr;
    _appState.closeDrawer = nullptr;
    _appState.closeEndDrawer = nullptr;
    _appState.setDrawerOpened(false);
    _appState.setEndDrawerOpened(false);
}

void MainLayout::logDecorationError(const QString& error) {
    gLogger().error(u"Error (DecorationImage): "_s + error + u".\n"_s);
}

void MainLayout::closeDrawer() {
    if (_appState.closeDrawer) _appState.closeDrawer();
}

void MainLayout::closeEndDrawer() {
    if (_appState.closeEndDrawer) _appState.closeEndDrawer();
}

void MainLayout::chooseTab(int index) {
    startWithoutWaiting(_appState.chooseTabAsync(index), u"chooseTabAsync"_s, _logger);
}

void MainLayout::chooseSearchTab(int index) {
    startWithoutWaiting(_appState.chooseSearchTabAsync(index), u"chooseSearchTabAsync"_s, _logger);
}

void MainLayout::onSourceSettingsClick() {
    _logger.view(u"Source settings clicked"_s);
    const QString id = _appState.currentSourceId();
    if (id.isEmpty()) return;
    _appState.startSourceEvent(id, u"SourceSettingsClick"_s, {});
}

double MainLayout::_storedFraction(const char* key, double orElse) const {
    const Json value = _config.getProperty(key, orElse);
    if (!value.is_number()) return orElse;
    const double fraction = value.get<double>();
    return std::isfinite(fraction) && fraction >= 0 && fraction <= 1 ? fraction : orElse;
}

double MainLayout::storedSidebarWidth() const { return _storedFraction(sidebarKey, defaultSidebar); }

double MainLayout::storedRightPanelWidth() const { return _storedFraction(rightPanelKey, defaultRightPanel); }

bool MainLayout::storedRightPanelOpen() const { return _config.getBool(rightPanelOpenKey, true); }

void MainLayout::_saveColumn(const char* key, const Json& value) {
    _config.saveProperty(key, value);
    ++_columnsVersion;
    Q_EMIT columnsSaved();
}

void MainLayout::saveSidebarWidth(double fraction) { _saveColumn(sidebarKey, fraction); }

void MainLayout::saveRightPanelWidth(double fraction) { _saveColumn(rightPanelKey, fraction); }

void MainLayout::saveRightPanelOpen(bool open) {
    _logger.view(u"(Wide) Right panel toggled"_s);
    _saveColumn(rightPanelOpenKey, open);
}

double MainLayout::calcWidth(double fraction, double windowWidth, double delta, double min, double max) {
    // Avoids dividing by zero. For a fraction of 0.2 in a window of 1000, a delta of -50 gives
    // (200 + 50) / 1000 = 0.25 and +50 gives 0.15, before the bound applies.
    if (windowWidth <= 0) return fraction;
    if (std::signbit(delta)) return std::min((fraction * windowWidth + std::abs(delta)) / windowWidth, max);
    return std::max((fraction * windowWidth - std::abs(delta)) / windowWidth, min);
}

// The defaults give 1 - 0.2 - 0.3 = 0.5 with the panel open and 0.8 with it closed. Stored
// fractions that add up to more than 1 make it negative, which checkContentWide answers with
// false.
double MainLayout::calcContentWidthPercentage() const {
    return 1 - storedSidebarWidth() - storedRightPanelWidth() * (storedRightPanelOpen() ? 1 : 0);
}

bool MainLayout::checkContentWide(double windowWidth) const {
    return windowWidth > 768 && calcContentWidthPercentage() * windowWidth >= 768;
}

QVariantList MainLayout::fitColumns(double windowWidth, double sidebar, double panel, double separators,
                                    double minContent) {
    // Window 1000, sidebar 200, panel 300, separators 10 and minContent 600 leave 490, so 110 is
    // lacking and the panel shrinks to 190. With minContent 900 the lack is 410: the panel drops
    // to 0 and the sidebar gives the other 110, ending at 90.
    double lack = minContent - (windowWidth - sidebar - panel - separators);
    if (lack > 0) {
        const double fromPanel = std::min(panel, lack);
        panel -= fromPanel;
        lack -= fromPanel;
        sidebar = std::max(0.0, sidebar - lack);
    }
    return {sidebar, panel};
}

double MainLayout::sheetMinSize(double collapsedHeight, double freeHeight) {
    // Written as a negation so that a NaN height lands here too.
    if (!(freeHeight > collapsedHeight) || !std::isfinite(freeHeight)) return 1.0 - 1e-6;
    return std::clamp(collapsedHeight / freeHeight, 1e-6, 1.0 - 1e-6);
}

double MainLayout::fadeValue(double size, double fadeStart, double fadeEnd) {
    if (size <= fadeStart) return 1;
    // The second test keeps the division below from a zero or reversed range. From 0.1 to 0.5, a
    // size of 0.2 gives 1 - 0.1 / 0.4 = 0.75.
    if (size >= fadeEnd || fadeEnd <= fadeStart) return 0;
    return std::clamp(1 - (size - fadeStart) / (fadeEnd - fadeStart), 0.0, 1.0);
}
