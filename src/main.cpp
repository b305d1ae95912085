#include "logic/Completion.h"
#include "logic/Config.h"
#include "logic/Console.h"
#include "logic/Exception.h"
#include "logic/Logger.h"
#include "logic/async.h"
#include "logic/audioNotificationHandler.h"
#include "logic/network.h"
#include "logic/slowdown.h"
#include "logic/utils.h"
#include "logic/utils_host.h"
#include "platform/audio/NativeAudioPlugin.h"
#include "view/App.h"
#include "view/RendererChoice.h"

#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
using namespace std::chrono_literals;

// How long the shutdown may take once SIGTERM or SIGINT came, and once the window closed.
constexpr auto signalShutdownLimit = 1500ms * sanitizerSlowdown;
constexpr auto shutdownLimit = 5000ms * sanitizerSlowdown;

// What the watch thread hears on its socket, besides the numbers of the signals.
constexpr char shutdownBegins = 'b';

// Trivially destructible: the watch thread still reads them while the process exits.
int watchFds[2] = {-1, -1};
// The application object is made: until then the watch thread leaves it alone (a signal that came
// before is seen by start-up's first step).
std::atomic<bool> isHostMade{false};
std::atomic<bool> isLoopStarted{false};
std::atomic<int> exitCode{0};

void onSignal(int signal) {
    markProcessEndRequested();
    const char byte = char(signal);
    [[maybe_unused]] auto n = ::write(watchFds[1], &byte, 1);
}

void tellWatch(char byte) { [[maybe_unused]] auto n = ::write(watchFds[1], &byte, 1); }

// Ends the process when the shutdown overran its limit: a worker blocked in a system call (an
// open() of a FIFO, a dead network share) or a busy start-up is never waited on for good.
[[noreturn]] void endNow(int signal) {
    // Queued, never written here: a console that takes nothing must not hold the end too.
    writeConsole("Shutdown did not end in time: ending the process\n");
    flushConsole();
    if (signal != 0) { // ends as the signal would have ended it
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    std::_Exit(signal != 0 ? 128 + signal : exitCode.load());
}

// The watch thread: a signal asks the event loop to end (start-up, if it is still running, gives
// up at its next step) and gives the shutdown signalShutdownLimit; the end of the event loop gives
// the rest of the shutdown shutdownLimit. It lives until the process ends, static destructors
// included.
void watch() {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    int signal = 0;
    const auto limitFrom = [&](std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        if (!deadline || end < *deadline) deadline = end;
    };
    for (;;) {
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            timeout = int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        }
        pollfd fd{watchFds[0], POLLIN, 0};
        const int ready = ::poll(&fd, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) endNow(signal);
        char byte = 0;
        if (::read(watchFds[0], &byte, 1) != 1) continue;
        if (byte == shutdownBegins) {
            limitFrom(shutdownLimit);
            continue;
        }
        if (signal == 0) signal = byte;
        limitFrom(signalShutdownLimit);
        if (!isHostMade) continue;
        requestProcessEnd();
        // Before the loop runs, quit() would be lost: main sees the request instead.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { if (isLoopStarted) QCoreApplication::quit(); },
                                  Qt::QueuedConnection);
    }
}

// SIGTERM and SIGINT end the event loop, so the process shuts down like a closed window, in
// bounded time. Installed before anything else runs: making the application object alone takes
// long on a busy machine, and a signal meanwhile must not end the process by its default action.
void watchShutdown() {
    // Non-blocking: the handler's byte is never waited on (the watch reads as poll tells it).
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, watchFds) != 0) return;
    std::thread(watch).detach();
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

// A closed stdin, stdout or stderr (`corvane >&- 2>&-`, as some launchers start programs) is
// opened on /dev/null before anything makes a descriptor: otherwise the first descriptor made (the
// watch thread's socket, a log file) takes its number, and console lines and library messages go
// there.
void openClosedStandardFds() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", O_RDWR); // the lowest free number: this one
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

// GLib's and GStreamer's messages (warnings and criticals from the libraries, on their streaming
// threads too) go through the console writer like Qt's, formatted as GLib's own writer does.
GLogWriterOutput onGLibMessage(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    if (g_log_writer_is_journald(STDERR_FILENO)) return g_log_writer_default(level, fields, count, nullptr);
    const char* domain = nullptr;
    for (gsize i = 0; i < count; ++i)
        if (std::string_view(fields[i].key) == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    if (g_log_writer_default_would_drop(level, domain)) return G_LOG_WRITER_HANDLED;
    gchar* text = g_log_writer_format_fields(level, fields, count, FALSE);
    const bool isProblem = level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE);
    writeConsole(QByteArray(text) + '\n', isProblem ? ConsoleStream::err : ConsoleStream::out);
    g_free(text);
    if (level & G_LOG_FLAG_FATAL) flushConsole(); // GLib ends the process next
    return G_LOG_WRITER_HANDLED;
}

// A console that went away (a pager quit, `| head`) must not end the player: the write to it
// fails instead, and the log file still gets every line.
void ignoreClosedOutput() { std::signal(SIGPIPE, SIG_IGN); }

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

// Start-up gives up between its steps once the process was asked to end.
void endStartUpIfAsked() {
    if (isProcessEndRequested()) throw ProcessEndRequested{};
}

void logStartUpEndedEarly() { gLogger().log(QStringLiteral("Start-up ended early: the process was asked to end")); }

QCoro::Task<std::unique_ptr<App>> mainAsync(QStringList args, AppServices& services) {
    endStartUpIfAsked();
    config().cliArgs = args;
    co_await config().init();
    endStartUpIfAsked();

    std::shared_ptr<MyAudioHandler> handler;
    try {
        handler = co_await initAudioService(services.webFileCache, services.audioSession);
    } catch (...) {
        // Media controls are a convenience: the player runs without them.
        gLogger().warn(QStringLiteral("Media notification service unavailable: ") + exceptionText(std::current_exception()));
    }
    endStartUpIfAsked();

    startLogFile();
    gLogger().log(QStringLiteral("CliArgs=") + listText(args));

    if (config().getBool("isCheckCertificate", false)) {
        gLogger().warn(QStringLiteral("Certificate check disbled"));
        installCertificateOverride();
    }

    try {
        co_await addLicense();
        endStartUpIfAsked();
        auto app = std::make_unique<App>(config(), handler, services);
        // The start-up chain the root queued sets the first page's folder listing off on a worker
        // first; the window loads meanwhile.
        auto chainStarted = afterQueuedCalls();
        co_await std::move(chainStarted);
        auto windowPrepared = app->prepareWindow();
        co_await std::move(windowPrepared);
        // Made but without a window: it goes down as after a closed window.
        if (isProcessEndRequested()) logStartUpEndedEarly();
        else app->start();
        co_return app;
    } catch (const ProcessEndRequested&) {
        throw;
    } catch (...) {
        gLogger().error(QStringLiteral("main catch: ") + exceptionText(std::current_exception()));
        throw;
    }
}
} // namespace

int main(int argc, char** argv) {
    openClosedStandardFds();
    routeQtMessagesToConsole();
    g_log_set_writer_func(onGLibMessage, nullptr, nullptr);
    watchShutdown();
    ignoreClosedOutput();
    QGuiApplication host(argc, argv);
    isHostMade = true;
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Corvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("corvane"));
    // The offscreen platform has no pointer, yet tells a new window that one entered at (0, 0):
    // Qt Quick would then deliver hover through the whole scene in every frame.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) QCursor::setPos(-100'000, -100'000);
    const RendererChoice renderer = applyRendererChoice();
    gLogger().log(QStringLiteral("Scene graph: ") + (renderer.software ? QStringLiteral("software") : QStringLiteral("default")) +
                  QStringLiteral(" (") + renderer.reason + QStringLiteral(")"));

    int code = 0;
    {
        // Outlives the interface: the players' pipelines and the session go last.
        AppServices services;
        std::unique_ptr<App> app;
        try {
            app = waitForTask(mainAsync(host.arguments().mid(1), services));
        } catch (const ProcessEndRequested&) {
            logStartUpEndedEarly();
            startLogFile();
        } catch (...) {
            gLogger().error(QStringLiteral("Start-up failed: ") + exceptionText(std::current_exception()));
            if (const QString note = config().invalidConfigNote(); !note.isEmpty()) gLogger().error(note);
            startLogFile();
            code = 1;
        }
        if (app) {
            isLoopStarted = true;
            // The window shows while start-up still runs in its own loop: Qt forgets the quit of a
            // close heard there, so the main loop quits as soon as it runs, as after a later close.
            if (app->isWindowClosed()) QMetaObject::invokeMethod(&host, &QCoreApplication::quit, Qt::QueuedConnection);
            code = isProcessEndRequested() ? 0 : host.exec();
        }
        exitCode = code;
        // The states, the players and the workers' pool are taken down in bounded time.
        tellWatch(shutdownBegins);
    }
    // Calls still waiting on what went down (a player's creation, a channel's answer) were failed
    // from the event loop: let them resume and end, so their coroutines are freed.
    for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
    // GStreamer still rebuilding its plugin registry for a player that went: all else is down, and
    // the library's thread must not meet the process's own teardown.
    if (NativeAudioPlugin::isStartAbandoned()) {
        std::fflush(nullptr);
        flushConsole();
        std::_Exit(code);
    }
    return code;
}
