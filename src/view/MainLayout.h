#pragma once

#include "logic/Json.h"
#include "logic/Logger.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class AppState;
class Config;
class FocusManagerState;
class QQuickItem;

// What the two main pages compute and store: the wide page's column fractions (read from and
// saved to the settings), the separator drag step, whether track lists get wide rows, and the
// bounded sizes of the narrow page's sheet and fades.
class MainLayout : public QObject {
    Q_OBJECT
    // Rises with every save of the column settings: what checkContentWide answers may change.
    Q_PROPERTY(int columnsVersion READ columnsVersion NOTIFY columnsSaved)
public:
    static constexpr double defaultSidebar = 0.2;
    static constexpr double defaultRightPanel = 0.3;

    MainLayout(Config& config, AppState& appState, FocusManagerState& focus, QObject* parent = nullptr);
    ~MainLayout() override;

    // The sidebar's list (a Flickable): keyboard moves scroll it from its live offset; a scroll
    // that ends with the focused row out of view moves the focus into the visible rows.
    Q_INVOKABLE void attachSidebarList(QQuickItem* list);
    Q_INVOKABLE void detachSidebarList(QQuickItem* list);
    Q_INVOKABLE void onSidebarScrollEnd();

    // The narrow page's drawers: while attached, the application state's two close operations
    // reach them; detaching (the page goes) unsets both and marks both drawers closed.
    Q_INVOKABLE void attachDrawers(QObject* drawers);
    Q_INVOKABLE void detachDrawers(QObject* drawers);
    // The application state's close operations, when some drawers installed them.
    Q_INVOKABLE void closeDrawer();
    Q_INVOKABLE void closeEndDrawer();

    // The taps of the bars, started without waiting; failures are logged.
    Q_INVOKABLE void chooseTab(int index);
    Q_INVOKABLE void chooseSearchTab(int index);
    Q_INVOKABLE void onSourceSettingsClick();
    Q_INVOKABLE void logView(const QString& message) { _logger.view(message); }
    Q_INVOKABLE void logBuild(const QString& message) { _logger.build(message); }
    Q_INVOKABLE void logDecorationError(const QString& error);
    Q_INVOKABLE static QUrl fileUrl(const QString& path) { return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path); }
    // A wallpaper that could not be shown.

    // The stored sidebar and right-panel fractions; anything but a finite number in 0..1 is the
    // default.
    Q_INVOKABLE double storedSidebarWidth() const;
    Q_INVOKABLE double storedRightPanelWidth() const;
    Q_INVOKABLE bool storedRightPanelOpen() const;
    Q_INVOKABLE void saveSidebarWidth(double fraction);
    Q_INVOKABLE void saveRightPanelWidth(double fraction);
    Q_INVOKABLE void saveRightPanelOpen(bool open);

    // One drag step of a separator: a negative delta (minus zero too) widens up to max, any other
    // narrows down to min; only the bound in the direction of movement applies.
    Q_INVOKABLE static double calcWidth(double fraction, double windowWidth, double delta, double min, double max);
    // The share of the window left to the content column by the stored settings.
    Q_INVOKABLE double calcContentWidthPercentage() const;
    Q_INVOKABLE bool checkContentWide(double windowWidth) const;
    int columnsVersion() const { return _columnsVersion; }
    // The sidebar and panel widths that leave the content column at least minContent wide: the
    // panel gives way first, then the sidebar.
    Q_INVOKABLE static QVariantList fitColumns(double windowWidth, double sidebar, double panel, double separators,
                                               double minContent);

    // The collapsed player sheet's share of the free height, within (0, 1).
    Q_INVOKABLE static double sheetMinSize(double collapsedHeight, double freeHeight);
    // The opacity of what fades while a sheet of that size opens: 1 at or below the fade start
    // (the collapsed size), 0 at the fade end, clamped in between.
    Q_INVOKABLE static double fadeValue(double size, double fadeStart, double fadeEnd);

Q_SIGNALS:
    void columnsSaved();

private:
    double _storedFraction(const char* key, double orElse) const;
    void _saveColumn(const char* key, const Json& value);

    Config& _config;
    AppState& _appState;
    FocusManagerState& _focus;
    class FlickableScroll;
    std::unique_ptr<FlickableScroll> _sidebarScroll;
    QPointer<QObject> _drawers;
    int _columnsVersion = 0;
    Logger _logger{QStringLiteral("MainLayout: ")};
};
