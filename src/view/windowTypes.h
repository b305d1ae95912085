#pragma once

#include <QCoroTask>
#include <QUrl>

class QQmlComponent;

// Loads `url` into `component` asynchronously: the engine's loader thread reads and compiles it and
// every type it uses while this thread's event loop runs. Ends once the component is ready or
// failed, or at once when the process is asked to end meanwhile (the loader then goes on until the
// engine goes). A later load of `url` by the same engine takes the compiled types while
// `component` holds them.
QCoro::Task<> loadTypesUnlessEnding(QQmlComponent& component, QUrl url);
