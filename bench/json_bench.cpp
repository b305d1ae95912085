// JSON stores of many keys: the cost per key of reading (parseJson, and parseJsonUnless as the
// settings are read), writing (dump, dumpJsonUnless), looking up, adding and removing keys, in a
// flat object of 1,000 keys and in one of 100,000, as a settings file or a plugin's storage with
// one key per track would hold. Reading, writing and adding count the whole object (adding builds
// it key by key); looking up and removing are 1,000 operations on the store (keys spread over the
// whole of it, and as many it lacks for looking up). A store whose work is linear in
// its size costs the same per key at every size, short of what the misses of the processor's
// caches add once a store outgrows them (10,000 keys still fit): the last column, the ratio of
// 100,000 keys to 1,000, stays near 1 (it is about 100 where each key looks through all of them).
// Each figure is the median of several rounds, in the thread's CPU time (a shared machine preempts
// the wall clock).
//
//   build/bench/json_bench [rounds]
#include "logic/Json.h"

#include "bench_util.h"

#include <QString>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {
constexpr int operations = 1000;

std::string keyOf(int i) { return "plugin.track." + std::to_string(i) + ".lastPlayed"; }

bool neverStop() { return false; }

// The CPU milliseconds of one run of `work`, median of `rounds`; `prepare` runs before each,
// untimed.
double medianMs(int rounds, const std::function<void()>& prepare, const std::function<void()>& work) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        prepare();
        const double start = bench::cpuMs();
        work();
        times.push_back(bench::cpuMs() - start);
    }
    return bench::median(times);
}

struct Row {
    const char* name;
    double perKeyNs[2];
};

// Nanoseconds per key of each kind of work on a store of `keys` keys.
std::vector<double> measure(int keys, int rounds) {
    Json store = Json::object();
    for (int i = 0; i < keys; ++i) store[keyOf(i)] = i;
    const std::string text = store.dump();
    const QByteArray bytes = QByteArray::fromStdString(text);
    // Keys spread evenly over the store, and as many that it lacks.
    std::vector<std::string> present, absent;
    for (int i = 0; i < operations; ++i) {
        present.push_back(keyOf(int(qint64(i) * keys / operations)));
        absent.push_back(keyOf(keys + i));
    }
    const auto none = [] {};
    Json copy;
    const auto copyStore = [&] { copy = store; };
    std::size_t sink = 0;
    std::vector<double> ns;
    const auto perKey = [&](double ms, int count) { ns.push_back(ms * 1e6 / count); };

    perKey(medianMs(rounds, none, [&] { sink += parseJson(bytes).size(); }), keys);
    perKey(medianMs(rounds, none, [&] { sink += parseJsonUnless(bytes, &neverStop)->size(); }), keys);
    perKey(medianMs(rounds, none, [&] { sink += store.dump(-1, ' ', false, Json::error_handler_t::replace).size(); }), keys);
    perKey(medianMs(rounds, none, [&] { sink += dumpJsonUnless(store, &neverStop)->size(); }), keys);
    perKey(medianMs(rounds, none, [&] {
               for (const std::string& key : present) sink += store.find(key)->get<int>();
               for (const std::string& key : absent) sink += store.contains(key);
           }),
           2 * operations);
    perKey(medianMs(rounds, [&] { copy = Json::object(); }, [&] {
               for (int i = 0; i < keys; ++i) copy[keyOf(i)] = i;
           }),
           keys);
    perKey(medianMs(rounds, copyStore, [&] {
               for (const std::string& key : present) sink += copy.erase(key);
           }),
           operations);
    if (sink == 0) std::abort();
    return ns;
}
} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const char* names[] = {"parseJson", "parseJsonUnless", "dump", "dumpJsonUnless", "look up", "add", "remove"};
    bench::report(QStringLiteral("load %1; %2 rounds; ns per key").arg(bench::loadAverage()).arg(rounds));
    const std::vector<double> small = measure(1000, rounds);
    const std::vector<double> middle = measure(10'000, rounds);
    const std::vector<double> large = measure(100'000, rounds);
    bench::report(QStringLiteral("%1 %2 %3 %4 %5")
                      .arg(QStringLiteral("work"), -16)
                      .arg(QStringLiteral("1,000 keys"), 12)
                      .arg(QStringLiteral("10,000 keys"), 12)
                      .arg(QStringLiteral("100,000 keys"), 14)
                      .arg(QStringLiteral("ratio"), 8));
    for (std::size_t i = 0; i < small.size(); ++i) {
        bench::report(QStringLiteral("%1 %2 %3 %4 %5")
                          .arg(QString::fromLatin1(names[i]), -16)
                          .arg(small[i], 12, 'f', 1)
                          .arg(middle[i], 12, 'f', 1)
                          .arg(large[i], 14, 'f', 1)
                          .arg(large[i] / small[i], 8, 'f', 2));
    }
    return 0;
}
