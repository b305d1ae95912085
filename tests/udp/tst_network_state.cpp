// The network state with fakes: its address choice, a failed activation, the engine's reports,
// the priority question and the handshake between two states on 127.0.0.1 (no multicast: the
// discovery datagrams are fed in).
#include "logic/Completion.h"
#include "logic/async.h"
#include "logic/lang/Lang.h"
#include "logic/udp/helpers.h"
#include "states/NetworkState.h"
#include "ws/sync_helpers.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

// Lets the optional text be a column type in the data tables below; the macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
const QString lo = QStringLiteral("127.0.0.1");

// Answers the priority question when told to; a close from code resolves it with nothing unless
// the fake is told to ignore closes.
class FakeDialogs : public PriorityDialogHost {
public:
    int shown = 0;
    int closed = 0;
    bool ignoreClose = false;
    std::optional<QString> answerAtClose; // what a dialog that ignores the close answers later

    // Stays suspended until answer() or a close settles the completion. The local copy of the
    // pointer keeps this question's completion alive even if a later question replaces the member.
    QCoro::Task<std::optional<QString>> showPriorityDialog() override {
        ++shown;
        // Forgets the answer of an earlier question, so a dialog that is closed without an answer
        // gives an empty result.
        _answer.reset();
        _pending = std::make_shared<Completion>();
        auto pending = _pending;
        auto waiting = Completion::wait(pending);
        co_await std::move(waiting);
        co_return _answer;
    }
    void closePriorityDialog() override {
        ++closed;
        // The close is counted even when it is ignored. The completion then stays open, and a
        // later answer() still gets through to the waiting coroutine.
        if (ignoreClose || !_pending) return;
        _pending->complete();
    }
    void answer(const std::optional<QString>& value) {
        // An answer without a question, or after the question was settled, is dropped and does not
        // overwrite the result.
        if (!_pending || _pending->isSettled()) return;
        _answer = value;
        _pending->complete();
    }

private:
    std::shared_ptr<Completion> _pending;
    std::optional<QString> _answer;
};

// Holds a state together with what it works on. The state is declared last and so destroyed first,
// since it is given the config, the dialogs and callbacks that use this object. Those callbacks
// hold `this`, so a fixture must not be moved.
struct Fixture {
    // The state reads its time from here, so it stands still unless a test changes it.
    qint64 now = 1'000'000;
    Config config;
    FakeDialogs dialogs;
    int reloads = 0;
    std::unique_ptr<NetworkState> state;

    explicit Fixture(QStringList addresses = {lo}) {
        // An empty list leaves the config without any interface, which is the case of a machine
        // with no address.
        if (!addresses.isEmpty()) config.networkInterfaces = {{QStringLiteral("if0"), addresses}};
        config.deviceName = QStringLiteral("Desk");
        state = std::make_unique<NetworkState>(
            config, [this]() -> QCoro::Task<> { ++reloads; co_return; }, &dialogs, [this] { return now; });
    }
};

// The sync server listens and the state counts as active, without a UDP socket: nothing is sent.
void activateWithoutMulticast(NetworkState& state) {
    // The port is read after the server has started and passed to the UDP side, whose messages the
    // handshake test hands to the other state.
    waitForTask(state._syncing->wsHandler->startServer());
    state._syncing->udpHandler->wsPort = state._syncing->wsHandler->serverPort();
    state._syncing->active = true;
}
} // namespace

// Every test builds its own fixture, so nothing carries over from one test or data row to the
// next. The tests reach into the state's underscore members to call its callbacks directly and to
// set the active flag without opening a socket.
class TestNetworkState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tryInit_data() {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("error");
        QTest::newRow("no interface") << QStringList{} << QString() << int(NetworkError::noIp);
        // The two rows with addresses show the choice: a 192.168 address wins even when it is
        // listed last, and without one the first address of the list is taken.
        QTest::newRow("only 10.x: the first") << QStringList{"10.0.0.5", "10.1.1.1"} << "10.0.0.5" << int(NetworkError::none);
        QTest::newRow("192.168 first") << QStringList{"10.0.0.5", "172.16.0.2", "192.168.1.2"} << "192.168.1.2"
                                       << int(NetworkError::none);
    }

    void tryInit() {
        QFETCH(QStringList, addresses);
        QFETCH(QString, ip);
        QFETCH(int, error);
        Fixture f(addresses);
        // Created after the state is built, so the one change counted is that of tryInit().
        QSignalSpy changed(f.state.get(), &NetworkState::changed);
        f.state->tryInit();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(int(f.state->networkError), error);
        QCOMPARE(f.state->ipText(), ip);
        // The handlers exist just when an address was found; the row without an interface must
        // leave the pointer null.
        QCOMPARE(bool(f.state->_syncing), !ip.isEmpty());
        // Without handlers the page's flags are plain false.
        QVERIFY(!f.state->isNetworkActivated());
        QVERIFY(!f.state->isShowSyncPage());
        QVERIFY(!f.state->isSyncing());
        if (f.state->_syncing) {
            QCOMPARE(f.state->_syncing->udpHandler->ip, ip);
            QCOMPARE(f.state->_syncing->udpHandler->name, QStringLiteral("Desk"));
            // The group and the port are fixed here because two copies find each other only when
            // both use the same ones.
            QCOMPARE(f.state->_syncing->udpHandler->multicastGroup, QStringLiteral("224.0.0.251"));
            QCOMPARE(f.state->_syncing->udpHandler->udpPort, 8085);
            QCOMPARE(f.state->_syncing->wsHandler->ip, ip);
        }
    }

    void failedActivationRollsBackThenRetry() {
        // An address this machine does not have: the server cannot listen.
        Fixture f({QStringLiteral("10.255.255.254")});
        f.state->tryInit();
        QVERIFY(f.state->_syncing);
        // The task has to finish normally: a failed activation is shown as an error value on the
        // state and leaves neither a server nor a socket behind.
        waitForTask(f.state->activateNetwork());
        QCOMPARE(f.state->networkError, NetworkError::badActivation);
        QVERIFY(!f.state->isNetworkActivated());
        // The timer may not have been created at all, so both no timer and a stopped one are
        // accepted.
        QVERIFY(!f.state->_checkPairTimer || !f.state->_checkPairTimer->isActive());
        QVERIFY(!f.state->_syncing->wsHandler->server);
        QVERIFY(!f.state->_syncing->udpHandler->socket);

        int refreshed = 0;
        // Takes the place of the real interface scan: it swaps the unusable address for loopback,
        // so the second attempt picks another address than the first and shows that retry() reads
        // the interfaces anew.
        f.state->refreshInterfaces = [&]() -> QCoro::Task<> {
            ++refreshed;
            f.config.networkInterfaces = {{QStringLiteral("lo"), {lo}}};
            co_return;
        };
        // Watched, not compared by address: the new handlers may reuse the old ones' memory.
        const QPointer<Syncing> old = f.state->_syncing.get();
        waitForTask(f.state->retry());
        QCOMPARE(refreshed, 1);
        QCOMPARE(f.state->networkError, NetworkError::none);
        QCOMPARE(f.state->ipText(), lo);
        QVERIFY(f.state->_syncing);
        QVERIFY(!old); // the old handlers are gone, not reused
        QCOMPARE(f.state->_syncing->wsHandler->ip, lo);
    }

    // The server starts, the endpoint fails (a group it cannot join): the server is stopped again
    // and no socket stays bound.
    void failedEndpointStopsServer() {
        Fixture f;
        f.state->tryInit();
        // The address itself is fine here, so the server can listen and the failure comes at the
        // later step. This checks the rollback of a half-finished activation, where the test
        // before fails at the first step.
        f.state->_syncing->udpHandler->multicastGroup = QStringLiteral("not a group");
        waitForTask(f.state->activateNetwork());
        QCOMPARE(f.state->networkError, NetworkError::badActivation);
        QVERIFY(!f.state->isNetworkActivated());
        QVERIFY(!f.state->_syncing->wsHandler->server);
        QVERIFY(!f.state->_syncing->udpHandler->socket);
        QVERIFY(!f.state->_checkPairTimer || !f.state->_checkPairTimer->isActive());
    }

    // Retry closes the old handlers before making new ones: the old server stops listening.
    void retryClosesOldHandlers() {
        Fixture f;
        f.state->tryInit();
        activateWithoutMulticast(*f.state);
        // Noted now, because retry() replaces the handlers and the old port could not be asked for
        // afterwards.
        const int oldPort = f.state->_syncing->wsHandler->serverPort();
        QVERIFY(oldPort > 0);
        f.state->refreshInterfaces = []() -> QCoro::Task<> { co_return; };
        waitForTask(f.state->retry());
        QVERIFY(!f.state->isNetworkActivated());
        QTcpServer probe;
        // A second listener on the same address and port is refused while the old one is open, so
        // a successful listen() proves the old server was closed.
        QVERIFY2(probe.listen(QHostAddress(lo), quint16(oldPort)), "the old server still listens");
    }

    // The endpoint's socket fails: the handlers are deactivated and the error is shown.
    void socketFailureDeactivates() {
        Fixture f;
        f.state->tryInit();
        activateWithoutMulticast(*f.state);
        // Without an entry in the list, the last check, that the candidates are emptied, would
        // hold even if nothing had been cleared.
        f.state->_addPairCandidate(PairCandidate(QStringLiteral("Lap"), lo, 1, 8085, f.now));
        // Reports the failure by hand, as no socket exists in this setup. The reaction may need
        // the event loop, so the next line polls for it.
        f.state->_syncing->udpHandler->setNetworkError(NetworkError::networkUnreachable);
        QTRY_COMPARE_WITH_TIMEOUT(f.state->networkError, NetworkError::networkUnreachable, 2000);
        QVERIFY(!f.state->isNetworkActivated());
        QVERIFY(!f.state->_syncing->wsHandler->server);
        QVERIFY(f.state->pairCandidates->isEmpty());
    }

    // The reports are written as "kind:body" and played in order by the test below, which then
    // compares the final state with the expected columns.
    void notifications_data() {
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("total");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<int>("reloads");

        const QString prep = lang().Preparation;
        // Text, numbers and an error from an earlier run come first, so the row shows that a start
        // clears them and sets the preparation text.
        QTest::newRow("start resets") << QStringList{"setText:Old", "setProgress:2/4", "addError:old", "start:"} << prep << 0 << 0
                                      << QStringList{} << 0;
        QTest::newRow("finish reloads once") << QStringList{"start:", "setText:Copying", "finish:"} << "Copying" << 0 << 0
                                             << QStringList{} << 1;
        QTest::newRow("3/7") << QStringList{"start:", "setProgress:3/7"} << prep << 3 << 7 << QStringList{} << 0;
        // A body that is not two whole numbers leaves the last valid progress, 3 of 7, in place
        // and does not fall back to zero.
        QTest::newRow("x/7 keeps the numbers") << QStringList{"start:", "setProgress:3/7", "setProgress:x/7"} << prep << 3 << 7
                                               << QStringList{} << 0;
        QTest::newRow("three parts keep the numbers") << QStringList{"start:", "setProgress:3/7", "setProgress:1/2/3"} << prep << 3
                                                      << 7 << QStringList{} << 0;
        // The done count is held between 0 and the total: 9 of 7 becomes 7 of 7, and -2 of 7 in
        // the next row becomes 0 of 7.
        QTest::newRow("9/7 is clamped") << QStringList{"start:", "setProgress:9/7"} << prep << 7 << 7 << QStringList{} << 0;
        QTest::newRow("-2/7 is clamped") << QStringList{"start:", "setProgress:-2/7"} << prep << 0 << 7 << QStringList{} << 0;
        QTest::newRow("addError") << QStringList{"start:", "addError:one", "addError:two"} << prep << 0 << 0
                                  << QStringList{"one", "two"} << 0;
        // Finishing clears nothing: the text, the 5 of 5 and the error stay until the next start,
        // and the finish adds one reload.
        QTest::newRow("a finished run stays visible")
            << QStringList{"start:", "setText:Done", "setProgress:5/5", "addError:e", "finish:"} << "Done" << 5 << 5
            << QStringList{"e"} << 1;
    }

    void notifications() {
        QFETCH(QStringList, reports);
        QFETCH(QString, text);
        QFETCH(int, done);
        QFETCH(int, total);
        QFETCH(QStringList, errors);
        QFETCH(int, reloads);
        Fixture f;
        QSignalSpy changed(f.state.get(), &NetworkState::changed);
        for (const QString& report : reports) {
            // Split at the first colon, so "setProgress:3/7" gives the kind "setProgress" and the
            // body "3/7". A kind that is not listed below is taken as setProgress, so a typing
            // error in a row would not be noticed here.
            const qsizetype colon = report.indexOf(QLatin1Char(':'));
            const QString kind = report.left(colon);
            const QString body = report.mid(colon + 1);
            const SyncNotify type = kind == "start"      ? SyncNotify::start
                                    : kind == "finish"   ? SyncNotify::finish
                                    : kind == "setText"  ? SyncNotify::setText
                                    : kind == "addError" ? SyncNotify::addError
                                                         : SyncNotify::setProgress;
            // An empty body, as in "start:", is passed as no value and not as an empty text.
            f.state->_notifyUiCallback(UiNotification{type, body.isEmpty() ? std::nullopt : std::optional<QString>(body)});
        }
        // One change per report, also for a malformed progress that alters no number.
        QCOMPARE(changed.size(), reports.size());
        QCOMPARE(f.state->syncText, text);
        QCOMPARE(f.state->progressDone, done);
        QCOMPARE(f.state->progressTotal, total);
        QCOMPARE(f.state->syncErrorsList(), errors);
        // Polled because the reload is a task and may run after the callback returns. For the rows
        // that expect 0 this holds at once, so it does not wait for a late reload.
        QTRY_COMPARE_WITH_TIMEOUT(f.reloads, reloads, 2000);
    }

    void errorLinesAreBounded() {
        Fixture f;
        f.state->_notifyUiCallback({SyncNotify::start, std::nullopt});
        // Keeps hold of the list itself, to check later that adding lines works on the same list
        // and does not replace it.
        const auto list = f.state->syncErrors;
        for (int i = 0; i < NetworkState::maxSyncErrors + 10; ++i)
            f.state->_notifyUiCallback({SyncNotify::addError, QString::number(i)});
        QCOMPARE(f.state->syncErrors->size(), NetworkState::maxSyncErrors);
        QCOMPARE(f.state->syncErrors, list);
        // The numbers run from 0 to the limit plus 9, and the last one kept is the limit minus 1:
        // the first lines stay and the ten beyond the limit are dropped.
        QCOMPARE(f.state->syncErrors->last(), QString::number(NetworkState::maxSyncErrors - 1));
        f.state->_notifyUiCallback({SyncNotify::start, std::nullopt});
        QVERIFY(f.state->syncErrors->isEmpty());
    }

    void changeIp() {
        Fixture f({lo, QStringLiteral("10.0.0.5")});
        f.state->tryInit();
        // While inactive the new address must reach the state and both handlers, or the server and
        // the datagrams would use different ones.
        f.state->changeIp(QStringLiteral("10.0.0.5"));
        QCOMPARE(f.state->ipText(), QStringLiteral("10.0.0.5"));
        QCOMPARE(f.state->_syncing->udpHandler->ip, QStringLiteral("10.0.0.5"));
        QCOMPARE(f.state->_syncing->wsHandler->ip, QStringLiteral("10.0.0.5"));
        // Just the flag is set, with no server or socket behind it. The change back to loopback
        // must now be refused, and the flag is put back before the fixture is destroyed.
        f.state->_syncing->active = true;
        f.state->changeIp(lo);
        QCOMPARE(f.state->ipText(), QStringLiteral("10.0.0.5"));
        QCOMPARE(f.state->_syncing->udpHandler->ip, QStringLiteral("10.0.0.5"));
        f.state->_syncing->active = false;
    }

    void priorityQuestion_data() {
        QTest::addColumn<QString>("question");
        QTest::addColumn<std::optional<QString>>("given");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("shown");
        QTest::newRow("Mine") << "playlists_conflict" << std::optional<QString>("self") << "self" << 1;
        QTest::newRow("Partner's") << "playlists_conflict" << std::optional<QString>("partner") << "partner" << 1;
        QTest::newRow("Leave as is") << "playlists_conflict" << std::optional<QString>("asIs") << "asIs" << 1;
        QTest::newRow("no result") << "playlists_conflict" << std::optional<QString>() << "none" << 1;
        // A word outside self, partner and asIs is treated like no result. In the next row the
        // question itself is unknown, so no dialog opens and the answer is an empty text, not
        // "none".
        QTest::newRow("unknown answer") << "playlists_conflict" << std::optional<QString>("all") << "none" << 1;
        QTest::newRow("other question") << "something" << std::optional<QString>("self") << "" << 0;
    }

    void priorityQuestion() {
        QFETCH(QString, question);
        QFETCH(std::optional<QString>, given);
        QFETCH(QString, answer);
        QFETCH(int, shown);
        Fixture f;
        std::optional<QString> got;
        // The coroutine writes to `got` through this closure after it resumes, so the closure
        // needs a name and must live as long as the task; a temporary lambda would be gone by
        // then.
        auto asking = [&]() -> QCoro::Task<> { got = co_await f.state->_interruptCallback(question); };
        auto running = asking();
        // Checked right after the call: the coroutine runs up to its first suspension at once, so
        // a dialog is already counted without the event loop.
        QCOMPARE(f.dialogs.shown, shown);
        if (shown) {
            QVERIFY(f.state->isPriorityDialogOpen());
            QVERIFY(!got);
            f.dialogs.answer(given);
        }
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 2000);
        QCOMPARE(*got, answer);
        QVERIFY(!f.state->isPriorityDialogOpen());
    }

    // The channel ends while the question is open: the dialog is closed from code and the run's
    // answer is "none", also when the user's answer comes late.
    void channelEndClosesDialog_data() {
        QTest::addColumn<bool>("ignoreClose");
        QTest::newRow("dialog closes") << false;
        QTest::newRow("late answer") << true;
    }

    void channelEndClosesDialog() {
        QFETCH(bool, ignoreClose);
        Fixture f;
        f.dialogs.ignoreClose = ignoreClose;
        std::optional<QString> got;
        // As in the test above, the named closure has to outlive the suspended question.
        auto asking = [&]() -> QCoro::Task<> { got = co_await f.state->_interruptCallback(QStringLiteral("playlists_conflict")); };
        auto running = asking();
        QVERIFY(f.state->isPriorityDialogOpen());
        waitForTask(f.state->_wsCloseHandler());
        QCOMPARE(f.dialogs.closed, 1);
        // In the second row the close had no effect on the dialog, so the question is still open
        // here. The user's "self" ends the wait, but the result must stay "none", as the channel
        // it was meant for is gone.
        if (ignoreClose) f.dialogs.answer(QStringLiteral("self"));
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 2000);
        QCOMPARE(*got, QStringLiteral("none"));
        QVERIFY(!f.state->isPriorityDialogOpen());
    }

    // Goes through the refusals in order with one peer: inactive, not listed, listed without a
    // request, already chosen, and already unset. Calls that must be refused leave the chosen
    // candidate as it was.
    void pairAndAcceptRules() {
        Fixture f;
        f.state->tryInit();
        const PairCandidate peer(QStringLiteral("Lap"), lo, 1, 8085, f.now);
        // Inactive: neither.
        f.state->pair(peer);
        QVERIFY(!f.state->chosenCandidate);
        f.state->_syncing->active = true;
        // Not listed, then listed but not requesting: no connection is tried.
        waitForTask(f.state->accept(peer));
        QVERIFY(!f.state->chosenCandidate);
        f.state->_addPairCandidate(peer);
        waitForTask(f.state->accept(peer));
        QVERIFY(!f.state->chosenCandidate);
        QVERIFY(!f.state->isShowSyncPage());
        // Chosen: a second choice is refused.
        f.state->pair(peer);
        // pair() records the choice at once, without any reply from the peer, which is why the
        // second candidate can be refused right away.
        QCOMPARE(f.state->chosenCandidateName(), QStringLiteral("Lap"));
        f.state->pair(PairCandidate(QStringLiteral("Other"), lo, 2, 8085, f.now));
        QCOMPARE(f.state->chosenCandidateName(), QStringLiteral("Lap"));
        // Cancel, then cancel again only logs.
        QSignalSpy changed(f.state.get(), &NetworkState::changed);
        f.state->_unsetChosenCandidate();
        QVERIFY(!f.state->chosenCandidate);
        f.state->_unsetChosenCandidate();
        // One change for two calls: unsetting when nothing is chosen must not notify the page.
        QCOMPARE(changed.size(), 1);
        f.state->_syncing->active = false;
    }

    // Two states on 127.0.0.1 with their datagrams handed over: A pairs, B accepts, B unpairs.
    void handshake() {
        Fixture a, b;
        a.config.deviceName = QStringLiteral("A");
        b.config.deviceName = QStringLiteral("B");
        a.state->tryInit();
        b.state->tryInit();
        activateWithoutMulticast(*a.state);
        activateWithoutMulticast(*b.state);
        UdpHandler& udpA = *a.state->_syncing->udpHandler;
        UdpHandler& udpB = *b.state->_syncing->udpHandler;
        udpA.name = QStringLiteral("A");
        udpB.name = QStringLiteral("B");
        const QHostAddress sender(lo);
        // Encodes the message as it would go into a datagram and calls the receiver's listener
        // directly, so the real parsing is tested without a multicast socket.
        auto hand = [&](UdpHandler& to, const Json& message) {
            to._broadcasLitener(helpers::makeJsonEncoded(message), sender);
        };
        // The introductions go both ways, since either side has to list the other before it can
        // choose or accept it.
        hand(udpB, udpA.infoMessage());
        hand(udpA, udpB.infoMessage());
        QCOMPARE(a.state->pairCandidates->size(), 1);
        QCOMPARE(b.state->pairCandidates->size(), 1);

        a.state->pairWith(a.state->pairCandidatesList().first().toMap());
        QCOMPARE(a.state->chosenCandidateName(), QStringLiteral("B"));
        // The request is built after A has made its choice. On arrival it turns B's entry for A
        // into one that can be accepted, which accept() requires.
        hand(udpB, udpA.pairRequestMessage());
        const QVariantMap offered = b.state->pairCandidatesList().first().toMap();
        QVERIFY(offered.value("isAcceptState").toBool());
        waitForTask(b.state->accept(b.state->pairCandidates->first()));
        QCOMPARE(b.state->chosenCandidateName(), QStringLiteral("A"));
        // accept() makes a real connection over loopback, and A learns of it through its own
        // events. Both sides run in this one event loop, so the wait lets both move on.
        QTRY_VERIFY_WITH_TIMEOUT(a.state->isShowSyncPage() && b.state->isShowSyncPage(), 5000);
        QCOMPARE(a.state->chosenCandidateName(), QStringLiteral("B"));

        // Only B is told to unpair; A has to notice the end of the channel by itself and clear its
        // choice and page too.
        waitForTask(b.state->unpair());
        QTRY_VERIFY_WITH_TIMEOUT(!a.state->chosenCandidate && !b.state->chosenCandidate, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!a.state->isShowSyncPage() && !b.state->isShowSyncPage(), 5000);
        a.state->_syncing->active = false;
        b.state->_syncing->active = false;
    }
};

// Runs with a core application, so no display is needed but the event loop for sockets and timers
// is there. The generated include after it is needed because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(TestNetworkState)
#include "tst_network_state.moc"
