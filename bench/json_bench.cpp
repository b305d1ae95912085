// JSON stores of many keys: the cost per key of reading (parseJson, and parseJsonUnless as the
// settings are read), writing (dump, dumpJsonUnless), looking up, adding and removing keys, in a
// flat object of 1,000 keys and in one of 100,000, as a settings file or a plugin's storage with
// one key per track would hold. Reading, writing and adding count the whole object (adding builds
// it key by key); looking up and removing are 1,000 operations on the store (keys spread over the
// whole of it, and as many it lacks for looking up). A store whose work is linear in
// its size costs the same per key at every size, short of what the misses of the processor's
// caches add once a store outgrows them (10,000 keys still fit): the last column, the ratio of
// 100,000 keys to 1,000, stays near 1 (it is about 100 where each key looks through all of them).
// Then keys chosen to collide: 16-byte keys that the standard library's string hash gives one
// value (what an attacker sends against an index hashed with it), beside as many plain 16-byte
// keys, read by parseJson at 1,000 to 100,000 keys, and a sync partner's largest FILE_LIST body
// (16 MiB) of one entry made of such keys, read as the sync engine reads it: each pair within 2x.
// Each figure is the median of several rounds, in the thread's CPU time (a shared machine preempts
// the wall clock).
//
//   build/bench/json_bench [rounds]
#include "logic/Json.h"
#include "logic/ws/FileListInfoDTO.h"

#include "logic/json_keys_helpers.h"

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
// Nanoseconds per key of parseJson on chosen and on plain keys.
std::pair<double, double> chosenAgainstPlain(int keys, int rounds) {
    const QByteArray chosen = QByteArray::fromStdString(objectOfKeys(keysCollidingInStdHash(keys)));
    const QByteArray plain = QByteArray::fromStdString(objectOfKeys(plainKeys(keys)));
    std::size_t sink = 0;
    const auto none = [] {};
    const double chosenMs = medianMs(rounds, none, [&] { sink += parseJson(chosen).size(); });
    const double plainMs = medianMs(rounds, none, [&] { sink += parseJson(plain).size(); });
    if (sink == 0) std::abort();
    return {chosenMs * 1e6 / keys, plainMs * 1e6 / keys};
}

// Milliseconds of FileInfoList::fromBytes on a 16 MiB list body whose one entry holds `keys`.
double fileListMs(const std::vector<std::string>& keys, int rounds) {
    const QByteArray body = QByteArray::fromStdString("[" + objectOfKeys(keys) + "]");
    std::size_t sink = 0;
    const double ms = medianMs(rounds, [] {}, [&] { sink += FileInfoList::fromBytes(body, QStringLiteral(".mp3")).list.size() + 1; });
    if (sink == 0) std::abort();
    return ms;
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
    bench::report(QStringLiteral("%1 %2 %3 %4").arg(QStringLiteral("parseJson keys"), -16).arg(QStringLiteral("chosen ns"), 12)
                      .arg(QStringLiteral("plain ns"), 12).arg(QStringLiteral("ratio"), 8));
    for (const int keys : {1000, 10'000, 100'000}) {
        const auto [chosen, plain] = chosenAgainstPlain(keys, rounds);
        bench::report(QStringLiteral("%1 %2 %3 %4").arg(keys, -16).arg(chosen, 12, 'f', 1).arg(plain, 12, 'f', 1).arg(chosen / plain, 8, 'f', 2));
    }
    // {"<16 bytes>":0, is 21 bytes a key.
    const int listKeys = 16 * 1024 * 1024 / 21;
    const double chosenList = fileListMs(keysCollidingInStdHash(listKeys), rounds);
    const double plainList = fileListMs(plainKeys(listKeys), rounds);
    bench::report(QStringLiteral("FILE_LIST of 16 MiB, %1 keys in one entry: chosen %2 ms, plain %3 ms, ratio %4")
                      .arg(listKeys).arg(chosenList, 0, 'f', 1).arg(plainList, 0, 'f', 1).arg(chosenList / plainList, 0, 'f', 2));
    return 0;
}
