#include "logic/Completion.h"
#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/Logger.h"
#include "logic/async.h"
#include "logic/audioNotificationHandler.h"
#include "logic/network.h"
#include "logic/utils.h"
#include "logic/utils_host.h"
#include "view/App.h"
#include "view/RendererChoice.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalFds[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(signalFds[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so the process shuts down like a closed window.
void quitOnSignals(QCoreApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalFds) != 0) return;
    auto* notifier = new QSocketNotifier(signalFds[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        [[maybe_unused]] auto n = ::read(signalFds[0], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

// Applies the saved log switches, then sets the log file, which receives the lines kept since the
// start; without the application folder they stay on the console only.
void startLogFile() {
    Logger::setLogLevels(config().getOptionalBool("logging.isLogBuild"), config().getOptionalBool("logging.isLogDebug"),
                         config().getOptionalBool("logging.isLogToFile"), config().getOptionalBool("logging.isLogTrace"),
                         config().getOptionalBool("logging.isLogView"));
    if (QFileInfo(config().appDir).isDir()) Logger::setLogFilepath(config().logFilepath());
}

// Resumes once the calls queued on this thread so far have run.
QCoro::Task<> afterQueuedCalls() {
    auto turn = std::make_shared<Completion>();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [turn] { turn->complete(); }, Qt::QueuedConnection);
    auto waiting = Completion::wait(turn);
    co_await std::move(waiting);
}

QCoro::Task<std::unique_ptr<App>> mainAsync(QStringList args, AppServices& services) {
    config().cliArgs = args;
    co_await config().init();

    std::shared_ptr<MyAudioHandler> handler;
    try {
        handler = co_await initAudioService(services.webFileCache, services.audioSession);
    } catch (...) {
        // Media controls are a convenience: the player runs without them.
        gLogger().warn(QStringLiteral("Media notification service unavailable: ") + exceptionText(std::current_exception()));
    }

    startLogFile();
    gLogger().log(QStringLiteral("CliArgs=") + listText(args));

    if (config().getBool("isCheckCertificate", false)) {
        gLogger().warn(QStringLiteral("Certificate check disbled"));
        installCertificateOverride();
    }

    try {
        co_await addLicense();
        auto app = std::make_unique<App>(config(), handler, services);
        // The start-up chain the root queued sets the first page's folder listing off on a worker
        // first; the window loads meanwhile.
        auto chainStarted = afterQueuedCalls();
        co_await std::move(chainStarted);
        app->start();
        co_return app;
    } catch (...) {
        gLogger().error(QStringLiteral("main catch: ") + exceptionText(std::current_exception()));
        throw;
    }
}
} // namespace

int main(int argc, char** argv) {
    QGuiApplication host(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Corvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("corvane"));
    quitOnSignals(host);
    const RendererChoice renderer = applyRendererChoice();
    gLogger().log(QStringLiteral("Scene graph: ") + (renderer.software ? QStringLiteral("software") : QStringLiteral("default")) +
                  QStringLiteral(" (") + renderer.reason + QStringLiteral(")"));

    // Outlives the interface: the players' pipelines and the session go last.
    AppServices services;
    std::unique_ptr<App> app;
    try {
        app = waitForTask(mainAsync(host.arguments().mid(1), services));
    } catch (...) {
        gLogger().error(QStringLiteral("Start-up failed: ") + exceptionText(std::current_exception()));
        if (const QString note = config().invalidConfigNote(); !note.isEmpty()) gLogger().error(note);
        startLogFile();
        return 1;
    }
    const int code = host.exec();
    app.reset();
    return code;
}
