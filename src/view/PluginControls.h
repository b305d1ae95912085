#pragma once

#include "logic/Json.h"
#include "logic/Logger.h"

#include <QCoroTask>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class AppState;
class DartJsProxy;

namespace PluginControlsBody {
// The script that calls the function registered under `id` in the pool `poolName`, with `value`
// as its one argument (none: without argument). Names and values go in as literals only.
QString callCode(const QString& poolName, const QString& id, const std::optional<Json>& value);
// The reason the description cannot be shown (the first bad element), or none.
std::optional<QString> checkControls(const Json& controls);
// The element as the inputs read it: a numeric id as text, sizes brought within bounds, a size
// that is no number at all left out.
QVariantMap shownElement(const Json& element);
} // namespace PluginControlsBody

// One control page as built from a plugin's description: the list it came from (kept alive while
// the page refers to it, so a late write-back never reaches a newer list or freed memory), the
// plugin's proxy and the pool holding the control functions.
class PluginControlsPage : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString error READ error CONSTANT)
    Q_PROPERTY(QString poolName READ poolName CONSTANT)

public:
    PluginControlsPage(std::shared_ptr<Json> controls, std::weak_ptr<DartJsProxy> proxy, QString poolName,
                       QObject* parent = nullptr);

    // The elements as they stand now, values written back included: each new view reads them.
    Q_INVOKABLE QVariantList elements() const;
    // Empty when the description was accepted.
    QString error() const { return _error; }
    QString poolName() const { return _poolName; }
    const std::shared_ptr<Json>& controls() const { return _controls; }
    bool isBuiltFrom(const Json* controls, const DartJsProxy* proxy, const QString& poolName) const;

    // Calls the function of element `index` with `value` (undefined: without argument); `done`
    // gets true once the call completed, false when it failed (logged).
    Q_INVOKABLE void call(int index, const QJSValue& value, const QJSValue& done);
    // Writes the value chosen on element `index` under "initial" of the description.
    Q_INVOKABLE void storeInitial(int index, const QVariant& value);

    // The same call as a task; false when it failed.
    QCoro::Task<bool> callAsync(int index, std::optional<Json> value);

private:
    std::shared_ptr<Json> _controls;
    std::weak_ptr<DartJsProxy> _proxy;
    QString _poolName;
    QString _error;
};

// The control pages the window shows: the open plugin settings page ("controlsPool") and the
// controls page of the current plugin source (its current page id as the pool). A page object
// stays the same while its description, proxy and pool do, so the inputs keep their state.
class PluginControls : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* settingsPage READ settingsPage NOTIFY settingsPageChanged)
    Q_PROPERTY(QObject* sourcePage READ sourcePage NOTIFY sourcePageChanged)

public:
    static inline const QString settingsPool = QStringLiteral("controlsPool");

    explicit PluginControls(AppState& appState, QObject* parent = nullptr);

    QObject* settingsPage() const { return _settingsPage; }
    QObject* sourcePage() const { return _sourcePage; }
    // Re-reads both pages from the application state.
    void update();

Q_SIGNALS:
    void settingsPageChanged();
    void sourcePageChanged();

private:
    // Keeps `page` when it is built from that description, else hands it to the script engine,
    // which frees it once no input refers to it, and makes a new one. False when nothing changed.
    bool _replace(QPointer<PluginControlsPage>& page, std::shared_ptr<Json> controls,
                  const std::shared_ptr<DartJsProxy>& proxy, const QString& poolName);

    AppState& _appState;
    QPointer<PluginControlsPage> _settingsPage;
    QPointer<PluginControlsPage> _sourcePage;
};
