/*
 * Builds two joined network namespaces with the `ip` tool and drives a sync process inside one of
 * them, so tests can run two copies against each other on one machine. NetnsPair::make() has to
 * succeed before a SyncDriver is started with one of its namespaces and addresses. The driver
 * object sends commands to the process's stdin and parses the marked lines of its stdout into
 * maps. That parsing happens in the event loop, so the maps move on while a test waits in
 * waitFor(). The byte and hash helpers make test files and compare folders afterwards.
 */
#include "udp/netns_helpers.h"

#include "ws/sync_helpers.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QDir>
#include <QTest>

QByteArray randomBytes(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // Filled in whole 32-bit words: a size of 10 would fill 2 words, 8 bytes, and leave the last
    // two uninitialized.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

QMap<QString, QByteArray> folderHashes(const QString& dir) {
    QMap<QString, QByteArray> out;
    const auto contents = folderContents(dir);
    for (auto it = contents.begin(); it != contents.end(); ++it)
        out.insert(it.key(), QCryptographicHash::hash(it.value(), QCryptographicHash::Sha256).toHex());
    return out;
}

QString ipCommand(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ip"), args);
    if (!p.waitForStarted(5000)) return QStringLiteral("cannot run ip: ") + p.errorString();
    p.waitForFinished(10000);
    // A crash and a non-zero exit both become text: the arguments and what the tool wrote to
    // stderr, so a caller can show it as the reason.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("ip ") + args.join(QLatin1Char(' ')) + QStringLiteral(": ") +
               QString::fromUtf8(p.readAllStandardError()).trimmed();
    return {};
}

QString NetnsPair::make() {
    // The process id goes into the namespace, device and address names, to keep test processes
    // running side by side apart. Process 12345 gets cvn12345a and cvn12345b and the net
    // 10.145.123.x: 100 + 45, and 123 % 250. The device names must stay within the 15 characters
    // Linux allows.
    const quint32 pid = quint32(QCoreApplication::applicationPid());
    const QString tag = QString::number(pid);
    nsA = QStringLiteral("cvn") + tag + QStringLiteral("a");
    nsB = QStringLiteral("cvn") + tag + QStringLiteral("b");
    const QString vethA = QStringLiteral("cvv") + tag + QStringLiteral("a");
    const QString vethB = QStringLiteral("cvv") + tag + QStringLiteral("b");
    const QString net = QStringLiteral("10.%1.%2.").arg(100 + pid % 100).arg((pid / 100) % 250);
    ipA = net + QStringLiteral("1");
    ipB = net + QStringLiteral("2");

    QString failure = ipCommand({QStringLiteral("netns"), QStringLiteral("add"), nsA});
    if (failure.isEmpty()) {
        // Set as soon as the first namespace exists, so that remove() also cleans up when the
        // second one or a later step fails.
        made = true;
        failure = ipCommand({QStringLiteral("netns"), QStringLiteral("add"), nsB});
    }
    // The order matters: the pair is created, then its ends are moved, and after that `-n` finds a
    // device inside its namespace to give it an address and bring it up.
    const QList<QStringList> steps{
        {"link", "add", vethA, "type", "veth", "peer", "name", vethB},
        {"link", "set", vethA, "netns", nsA},
        {"link", "set", vethB, "netns", nsB},
        {"-n", nsA, "addr", "add", ipA + "/24", "dev", vethA},
        {"-n", nsB, "addr", "add", ipB + "/24", "dev", vethB},
        {"-n", nsA, "link", "set", "lo", "up"},
        {"-n", nsB, "link", "set", "lo", "up"},
        {"-n", nsA, "link", "set", vethA, "up"},
        {"-n", nsB, "link", "set", vethB, "up"},
    };
    for (const QStringList& step : steps) {
        // The first failure stops the sequence and keeps its text, including a failure from the
        // namespace commands above.
        if (!failure.isEmpty()) break;
        failure = ipCommand(step);
    }
    if (!failure.isEmpty()) {
        // A veth pair still in the host namespace goes too; deleting a namespace takes its end.
        ipCommand({QStringLiteral("link"), QStringLiteral("del"), vethA});
        remove();
    }
    return failure;
}

void NetnsPair::remove() {
    // Makes a second call harmless, as when the destructor runs after a failed make() or an
    // explicit remove(). Errors of the deletions are dropped, since the second namespace may not
    // exist.
    if (!made) return;
    ipCommand({QStringLiteral("netns"), QStringLiteral("del"), nsA});
    ipCommand({QStringLiteral("netns"), QStringLiteral("del"), nsB});
    made = false;
}

// Starts the process and returns without waiting for it; its first state line arrives once the
// event loop runs. The data folder and HOME point into the temporary root, which keeps files
// placed by either variable out of the user's own folders.
SyncDriver::SyncDriver(const QString& ns, const QString& name, const QString& ip, const QString& answer) {
    music = root.path() + QStringLiteral("/music");
    QDir().mkpath(music + QStringLiteral("/playlists"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("HOME"), root.path());
    process.setProcessEnvironment(env);
    // The child's stderr goes straight to the test's stderr, while its stdout stays a pipe for
    // read().
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] { read(); });
    process.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), ns, QStringLiteral(CORVANE_SYNC_DRIVER),
                                         QStringLiteral("--app"), root.path() + QStringLiteral("/app"), QStringLiteral("--music"),
                                         music, QStringLiteral("--name"), name, QStringLiteral("--ip"), ip,
                                         QStringLiteral("--answer"), answer});
}

SyncDriver::~SyncDriver() {
    if (process.state() == QProcess::NotRunning) return;
    // Asks for an orderly end first and kills the process after 5 seconds. The last wait lets a
    // killed process end before its object and the temporary folders are destroyed.
    command(QStringLiteral("quit"));
    if (!process.waitForFinished(5000)) process.kill();
    process.waitForFinished(2000);
}

// A read may end in the middle of a line, so the rest stays in `pending` until its newline comes.
// Cutting at the newline before decoding also keeps a multi-byte character that is split over two
// reads whole.
void SyncDriver::read() {
    pending += process.readAllStandardOutput();
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(pending.left(end));
        pending.remove(0, end + 1);
        if (!line.startsWith(QLatin1String("@@ "))) continue;
        output << line;
        if (output.size() > 200) output.removeFirst();
        const QString kind = line.section(QLatin1Char(' '), 1, 1);
        if (kind != QLatin1String("state") && kind != QLatin1String("stats")) continue;
        QMap<QString, QString>& target = kind == QLatin1String("state") ? state : stats;
        // A new line replaces the whole map, so no key of an older report survives. From "@@ stats
        // rss_kb=5120 stall_ms=12" come rss_kb = 5120 and stall_ms = 12; fields are parted at
        // spaces, so a value must not hold one.
        target.clear();
        for (const QString& field : line.section(QLatin1Char(' '), 2).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const qsizetype eq = field.indexOf(QLatin1Char('='));
            target.insert(field.left(eq), field.mid(eq + 1));
        }
    }
}

void SyncDriver::command(const QString& line) {
    process.write(line.toUtf8() + '\n');
    // Pushes the bytes out now, without relying on the event loop, which the destructor does not
    // run.
    process.waitForBytesWritten(2000);
}

QStringList SyncDriver::candidateNames() const {
    QStringList names;
    for (const QString& c : at("candidates").split(QLatin1Char(','), Qt::SkipEmptyParts)) names << c.section(QLatin1Char('@'), 0, 0);
    names.sort();
    return names;
}

// The wait processes events, and that is what lets read() update the maps `done` looks at.
bool SyncDriver::waitFor(const std::function<bool()>& done, int ms) { return QTest::qWaitFor(done, ms); }
