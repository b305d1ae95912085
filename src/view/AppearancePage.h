#pragma once

#include "logic/Logger.h"

#include <QColor>
#include <QCoroTask>
#include <QObject>

class AppearanceState;
class WindowHost;

// What the Appearance page asks beyond the appearance state's setters: the colour picker and
// its log lines.
class AppearancePage final : public QObject {
    Q_OBJECT
public:
    AppearancePage(AppearanceState& appearance, WindowHost& host, QObject* parent = nullptr);

    // The picker for one colour role ("bg", "text"…): Save sets and stores the colour, any other
    // close changes nothing.
    Q_INVOKABLE void showColorPicker(const QString& role);
    QCoro::Task<> showColorPickerAsync(QString role);

    Q_INVOKABLE void logBuild(const QString& what) { _logger.build(what); }
    Q_INVOKABLE void logView(const QString& what) { _logger.view(what); }
    Q_INVOKABLE void logTrace(const QString& what) { _logger.trace(what); }

private:
    AppearanceState& _appearance;
    WindowHost& _host;
    Logger _logger{QStringLiteral("Appearance: ")};
};
