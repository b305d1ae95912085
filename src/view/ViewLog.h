#pragma once

#include <QObject>
#include <QString>

// The screens' log lines (singleton "ViewLog"), through the global logger: user actions at the
// view level, builds at the build level, and the few debug and blue lines of menus and inputs.
// Each level keeps its switch, so nothing is printed that the settings keep silent.
class ViewLog : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    Q_INVOKABLE void view(const QString& message) const;
    Q_INVOKABLE void build(const QString& message) const;
    Q_INVOKABLE void debug(const QString& message) const;
    Q_INVOKABLE void blue(const QString& message) const;
};
