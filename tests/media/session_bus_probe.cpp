// The session bus the media controls get, in a process of its own (a process makes its session
// bus once). Prints "connected <0|1> forks <n>": whether it is connected, and how many times the
// process forked to get it.
#include "platform/media/AudioService.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdio>

#include <pthread.h>

namespace {
std::atomic<int> forks{0};
void countFork() { ++forks; }
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::pthread_atfork(&countFork, nullptr, nullptr);
    const QDBusConnection bus = AudioService::sessionBus();
    std::printf("connected %d forks %d\n", bus.isConnected() ? 1 : 0, forks.load());
    return 0;
}
