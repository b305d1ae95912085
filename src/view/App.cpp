#include "view/App.h"

#include "logic/Exception.h"
#include "logic/Logger.h"

#include <QQmlApplicationEngine>
#include <QUrl>

App::App(std::shared_ptr<MyAudioHandler> audioHandler, QObject* parent)
    : QObject(parent), _audioHandler(std::move(audioHandler)) {}

App::~App() = default;

void App::start() {
    _engine = std::make_unique<QQmlApplicationEngine>();
    _engine->load(QUrl(QStringLiteral("qrc:/Corvane/view/qml/Main.qml")));
    if (_engine->rootObjects().isEmpty()) throw AppException(QStringLiteral("The main window could not be created"));
    Logger(QStringLiteral("App: ")).log(QStringLiteral("Main window loaded"));
}
