// Key presses through the window's event filter to their handlers: 10,000 synthetic presses on
// the full stack (dispatcher, bindings from the default mappings file, the focus states over a
// playback controller, a body list of 1,000 rows with a view attached). Prints the median, the
// 99th percentile and the worst time of one press, on the wall clock and in the thread's CPU time
// (a loaded machine preempts the wall clock for whole time slices). Run with stdout to /dev/null: the navigator
// logs each scroll check.
//
//   build/bench/keys_bench > /dev/null
#include "logic/Config.h"
#include "logic/KeyboardHandler.h"
#include "logic/GroupItem.h"
#include "StubSource.h"
#include "logic/bindings/BindingsHandler.h"
#include "logic/playback/Playback.h"
#include "pelloq/AudioPlayer.h"
#include "pelloq/PelloqPlatform.h"
#include "states/DownloadsState.h"
#include "states/FocusManagerState.h"
#include "states/focus_states/BodyNavStatePattern.h"
#include "states/focus_states/FocusLinks.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <vector>

namespace {
// A native player that answers every call with nothing.
class SilentChannel final : public NativeChannel {
public:
    QCoro::Task<Json> invokeMethod(QString, Json) override { co_return Json(); }
};

struct PageSource final : StubSource {
    PageSource() : StubSource(QStringLiteral("FsSource"), NavType::tabs) {}
};

struct BenchApp final : FocusAppState {
    PageSource source;
    Source* currentSource() const override { return const_cast<PageSource*>(&source); }
    void toPrevTab() override {}
    void toNextTab() override {}
    void toPrevSearchTab() override {}
    void toNextSearchTab() override {}
    bool canBack() const override { return false; }
    bool back() override { return true; }
    QList<std::function<void()>> getSidebarButtonOnTaps() const override {
        return QList<std::function<void()>>(6, [] {});
    }
};

struct BenchScreen final : FocusScreen {
    void closeTopRoute() override {}
    FocusNode* searchFocusNode() const override { return nullptr; }
};

struct BenchScroll final : ListScrollController {
    double offset = 0;
    bool hasClients() const override { return true; }
    void jumpTo(double to) override { offset = to; }
};

qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Press {
    int key;
    Qt::KeyboardModifiers modifiers;
};
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;

    SilentChannel channel;
    auto platform = std::make_shared<PelloqPlatform>(&channel);
    DownloadsState downloads;
    Playback playback([] {}, downloads, std::make_unique<AudioPlayer>(platform));
    Config config;
    KeyboardHandler keyboard;
    BindingsHandler bindings(dir.path() + QStringLiteral("/keyMappings.json"), keyboard);
    BenchApp appState;
    ItemList rows;
    for (int i = 0; i < 1000; ++i)
        rows.append(std::make_shared<GroupItem>(GroupItem::Fields{.id = QString::number(i), .title = QString::number(i)}));
    auto section = std::make_shared<SectionDescr>(-1, rows);
    appState.source.page = std::make_shared<MusicPageDescr>(QStringLiteral("Tracks"), QList<SectionDescrPtr>{section});
    BenchScreen screen;
    FocusManagerState focus(appState, playback, config, bindings, screen);
    focus.init();
    BenchScroll scroll;
    focus.bodyNavState()->listNav.getScrollProps = [&scroll] {
        return std::pair<ListNavitatorScrollProps, ListScrollController*>{{68, scroll.offset, 680}, &scroll};
    };

    QWindow window;
    window.installEventFilter(&keyboard);

    // Mostly moves through the body, with a trip to the sidebar and back (two state swaps) now and then.
    const std::vector<Press> pattern = {{Qt::Key_J, Qt::NoModifier}, {Qt::Key_J, Qt::NoModifier},
                                        {Qt::Key_K, Qt::NoModifier}, {Qt::Key_G, Qt::ShiftModifier},
                                        {Qt::Key_G, Qt::NoModifier}, {Qt::Key_Down, Qt::NoModifier},
                                        {Qt::Key_H, Qt::ControlModifier}, {Qt::Key_J, Qt::NoModifier},
                                        {Qt::Key_L, Qt::ControlModifier}, {Qt::Key_X, Qt::NoModifier}};
    constexpr int presses = 10'000;
    std::vector<qint64> ns;
    ns.reserve(presses);
    std::vector<qint64> cpu;
    cpu.reserve(presses);
    QElapsedTimer timer;
    for (int i = 0; i < presses; ++i) {
        const Press& p = pattern[size_t(i) % pattern.size()];
        QKeyEvent press(QEvent::KeyPress, p.key, p.modifiers);
        QKeyEvent release(QEvent::KeyRelease, p.key, p.modifiers);
        const qint64 cpuBefore = threadCpuNs();
        timer.start();
        QCoreApplication::sendEvent(&window, &press);
        ns.push_back(timer.nsecsElapsed());
        cpu.push_back(threadCpuNs() - cpuBefore);
        QCoreApplication::sendEvent(&window, &release);
    }
    std::sort(ns.begin(), ns.end());
    std::sort(cpu.begin(), cpu.end());
    const auto us = [](qint64 v) { return double(v) / 1000.0; };
    std::fprintf(stderr, "key presses: %d, state now %s\n", presses, qPrintable(focus.stateName()));
    std::fprintf(stderr, "press to handler, wall:       median %.1f us, p99 %.1f us, worst %.1f us\n", us(ns[ns.size() / 2]),
                 us(ns[ns.size() * 99 / 100]), us(ns.back()));
    // The thread's own CPU time leaves out the time other processes had the core.
    std::fprintf(stderr, "press to handler, thread CPU: median %.1f us, p99 %.1f us, worst %.1f us\n", us(cpu[cpu.size() / 2]),
                 us(cpu[cpu.size() * 99 / 100]), us(cpu.back()));
    return 0;
}
