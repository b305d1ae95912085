// The Sync page over the real window and network state, put into each of its states: the folder
// guard, the error views and Retry, the address row, the candidates with Pair and Accept, the
// connecting, connected and progress views over a real loopback connection, and the clean question.
// Nothing is sent by multicast: discovery is marked active without its socket. Any QML warning fails.
#include "logic/Syncing.h"
#include "logic/async.h"
#include "logic/lang/Lang.h"
#include "logic/slowdown.h"
#include "logic/udp/UdpHandler.h"
#include "logic/ws/WsHandler.h"
#include "states/AppState.h"
#include "states/NetworkState.h"
#include "view/SyncModel.h"
#include "view/WindowHost.h"
#include "view/management_screens_helpers.h"
#include "view/window_helpers.h"

#include <QCoroTimer>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// This is an upper bound, not a delay: each wait that uses it ends as soon as its condition holds.
// The factor stretches the bound for slower sanitizer runs.
constexpr int waitMs = 5000 * sanitizerSlowdown;
using managementscreens::activateWithoutMulticast;
using managementscreens::lo;
using managementscreens::notify;
using managementscreens::Partner;

// One window with its states for one test. The constructor prepares the network state, open()
// brings the page up, and connect() needs an opened page because it clicks the Accept link there.
class SyncRig {
public:
    // By default there is one interface holding the loopback address. An empty list leaves no
    // interface at all, which is how the "none" row of the address test gets the missing address
    // error.
    explicit SyncRig(QStringList addresses = {lo}) {
        rig.config.networkInterfaces.clear();
        if (!addresses.isEmpty()) rig.config.networkInterfaces = {{u"if0"_s, addresses}};
        // Replaces the refresh of the interfaces by one that counts its calls and suspends on a
        // zero timer. The suspension matters: it keeps a retry unfinished until the event loop
        // turns, so a second retry() made right after the first meets one still under way.
        net().refreshInterfaces = [this]() -> QCoro::Task<> {
            ++refreshes;
            QTimer tick;
            tick.setSingleShot(true);
            tick.start(0);
            co_await tick;
        };
        // Comes last, so that the initialisation already finds the interfaces set above and the
        // replaced refresh.
        net().tryInit();
    }
    // The destructor body runs before the members are destroyed, so the active flag, which was
    // marked without a socket behind it, is already off when the states go.
    ~SyncRig() {
        if (net()._syncing) net()._syncing->active = false;
    }
    // Goes to the page through the app state and waits for its item, as the view need not exist
    // when the tap returns. The default height of 1000 is also what connectedWithErrors reckons
    // with; change both together.
    bool open(QSize size = {1600, 1000}) {
        if (!rig.start(size)) return false;
        rig.app().appState()->_pageOnTap(Pages::sync);
        return QTest::qWaitFor([this] { return rig.item(u"syncView"_s) != nullptr; }, waitMs);
    }
    NetworkState& net() { return *rig.app().networkState(); }
    QString view() { return rig.app().syncPage()->view(); }
    QString text(const QString& name) {
        QQuickItem* item = rig.item(name);
        return item ? item->property("text").toString() : u"<none>"_s;
    }
    // A missing item counts as not shown, so a negated check passes both for a hidden item and for
    // one that was never created. isVisible() also takes the parents into account.
    bool shows(const QString& name) {
        QQuickItem* item = rig.item(name);
        return item && item->isVisible();
    }
    // The grab comes before the lookup so that the item is found and clicked as laid out in a
    // current frame. QVERIFY2 returns only from this helper: the test is marked failed, but its
    // caller runs on.
    void click(const QString& name) {
        rig.grab();
        QQuickItem* item = rig.item(name);
        QVERIFY2(item, qPrintable(name));
        rig.click(item);
    }
    // The Pair link on the card of the device named `name`; none while it has none.
    QQuickItem* pairLinkOf(const QString& name) {
        for (QQuickItem* card : rig.items(u"syncCard"_s)) {
            const auto parts = card->childItems();
            const auto text = std::find_if(parts.begin(), parts.end(), [](QQuickItem* i) { return i->objectName() == u"syncCardText"_s; });
            const auto link = std::find_if(parts.begin(), parts.end(), [](QQuickItem* i) { return i->objectName() == u"syncPairLink"_s; });
            if (text != parts.end() && link != parts.end() && (*text)->property("text").toString().startsWith(name + u' ')) return *link;
        }
        return nullptr;
    }
    // Accepts the partner's pairing request on the page and waits for the connected view.
    bool connect(Partner& partner) {
        activateWithoutMulticast(net());
        partner.choose(net());
        // The candidate is stamped with the rig's clock, the same one that decides when candidates
        // time out. It is added before the request is handled, because the request carries only an
        // address and a port and no name.
        const PairCandidate c = partner.candidate(rig.syncClockMs);
        net()._addPairCandidate(c);
        net()._pairRequestHandler(c.ip, c.wsPort);
        if (!QTest::qWaitFor([this] { return shows(u"syncAcceptLink"_s); }, waitMs)) return false;
        click(u"syncAcceptLink"_s);
        // Both conditions are needed: the model may already say "connected" while the buttons the
        // tests click next are not yet created.
        return QTest::qWaitFor([this] { return view() == u"connected"_s && rig.item(u"syncButtonsBody"_s); }, waitMs);
    }

    WindowRig rig;
    // Runs of the replaced refresh so far, which shows how many retries really started.
    int refreshes = 0;
};
} // namespace

// Each test builds its own rig, so no state passes between tests or data rows. Where a Partner is
// used it is declared before the rig, so it is destroyed after it and the window and states go
// while the partner still exists.
class TestSyncPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    void init() {
        // Registered before every test function, since QTest forgets the pattern when a test
        // function ends; in initTestCase it would not cover them all.
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }

    // Without a music folder the page shows only the folder card, whatever the network says.
    void folderGuard() {
        SyncRig s;
        QVERIFY(s.open());
        // The folder is removed only after the page is open, so this checks the change on a live
        // page. The network error set next would otherwise bring up the error view, and the last
        // check proves that the folder card wins over it.
        QVERIFY(QDir(s.rig.musicDir).removeRecursively());
        s.net().networkError = NetworkError::noIp;
        s.rig.app().appState()->update();
        QTRY_VERIFY_WITH_TIMEOUT(s.rig.item(u"selectSourceDir"_s), waitMs);
        QCOMPARE(s.view(), u"chooseDir"_s);
        QVERIFY(!s.rig.item(u"syncErrorBody"_s));
    }

    void errorViews_data() {
        // The error travels as an int and is cast back in the test, which spares the enum a
        // metatype declaration.
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        const QString second = u".\nConnect to the network and press \"Retry\""_s;
        QTest::newRow("noIp") << int(NetworkError::noIp) << u"No network connection (IP address not found)"_s + second;
        QTest::newRow("networkUnreachable") << int(NetworkError::networkUnreachable)
                                            << u"No network connection (Network unavailable)"_s + second;
        QTest::newRow("badActivation") << int(NetworkError::badActivation)
                                       << u"An error occurred during activation. Make sure you have a network connection and the IP address is correct"_s + second;
    }
    // Each message, and Retry, pressed twice, re-reads the interfaces once and leads to the pairing view.
    void errorViews() {
        QFETCH(int, error);
        QFETCH(QString, message);
        SyncRig s;
        QVERIFY(s.open());
        s.net().networkError = NetworkError(error);
        // Writing the field tells nobody, so the page would keep its old view without this
        // notification.
        notify(s.net());
        QTRY_VERIFY_WITH_TIMEOUT(s.rig.item(u"syncErrorBody"_s), waitMs);
        QCOMPARE(s.text(u"syncErrorText"_s), message);
        s.click(u"syncRetryButton"_s);
        QTRY_VERIFY_WITH_TIMEOUT(s.rig.item(u"syncPairingView"_s), waitMs);
        QCOMPARE(s.net().networkError, NetworkError::none);
        QCOMPARE(s.refreshes, 1);
        // A second press while the first retry runs is ignored.
        s.net().networkError = NetworkError(error);
        notify(s.net());
        // Called directly and not clicked, because a click helper renders and handles events
        // between the presses. Here both calls fall into one turn of the event loop, while the
        // first is suspended in the refresh. The count goes from 1 to 2; a second retry that got
        // through would make it 3.
        s.rig.app().syncPage()->retry();
        s.rig.app().syncPage()->retry();
        QTRY_VERIFY_WITH_TIMEOUT(s.rig.item(u"syncPairingView"_s), waitMs);
        QCOMPARE(s.refreshes, 2);
    }

    void addresses_data() {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("shown");
        QTest::newRow("one") << QStringList{lo} << u"syncIpText"_s;
        // The addresses are given in the opposite order to the one expected, so the test fails if
        // the page merely keeps the given order.
        QTest::newRow("two, 192.168 first") << QStringList{u"10.0.0.5"_s, u"192.168.1.7"_s} << u"syncIpSelect"_s;
        QTest::newRow("none") << QStringList{} << u"syncErrorText"_s;
    }
    void addresses() {
        QFETCH(QStringList, addresses);
        QFETCH(QString, shown);
        SyncRig s(addresses);
        QVERIFY(s.open());
        QVERIFY(s.shows(shown));
        if (addresses.isEmpty()) {
            QVERIFY(s.text(u"syncErrorText"_s).startsWith(u"No network connection (IP address not found)"_s));
            return;
        }
        QCOMPARE(s.shows(u"syncIpSelect"_s), addresses.size() > 1);
        QCOMPARE(s.shows(u"syncIpText"_s), addresses.size() == 1);
        if (addresses.size() == 1) {
            QCOMPARE(s.text(u"syncIpText"_s), lo);
            return;
        }
        QQuickItem* select = s.rig.item(u"syncIpSelect"_s);
        QCOMPARE(select->property("displayText").toString(), u"192.168.1.7"_s);
        QMetaObject::invokeMethod(select, "activated", Q_ARG(int, 1));
        QCOMPARE(s.net().ipText(), u"10.0.0.5"_s);
    }

    // Once active the address row goes and, with nobody heard, the page says so.
    void activeWithoutCandidates() {
        SyncRig s;
        QVERIFY(s.open());
        activateWithoutMulticast(s.net());
        notify(s.net());
        QTRY_VERIFY_WITH_TIMEOUT(s.shows(u"syncDeactivateButton"_s), waitMs);
        QVERIFY(!s.shows(u"syncIpRow"_s));
        QVERIFY(s.shows(u"syncNoDevices"_s));
        QCOMPARE(s.text(u"syncNoDevices"_s), lang().phrase__no_active_devices_to_pair_with);
    }

    // A device that asks shows Accept for 400 ms of the state's clock, then Pair again; Pair leads to
    // the connecting view, whose Cancel leads back.
    void acceptThenPairThenCancel() {
        SyncRig s;
        QVERIFY(s.open());
        activateWithoutMulticast(s.net());
        // The markup in the name is deliberate: the card must show the tags literally, which the
        // plain text format guarantees.
        const PairCandidate phone(u"Phone <b>1</b>"_s, lo, 4321, 4322, s.rig.syncClockMs);
        s.net()._addPairCandidate(phone);
        s.net()._pairRequestHandler(lo, 4321);
        QTRY_VERIFY_WITH_TIMEOUT(s.shows(u"syncAcceptLink"_s), waitMs);
        QCOMPARE(s.text(u"syncCardText"_s), u"Phone <b>1</b> 127.0.0.1:4321"_s);
        QCOMPARE(s.rig.item(u"syncCardText"_s)->property("textFormat").toInt(), int(Qt::PlainText));
        // The clock is moved by hand, and the candidates are checked by hand after it, so the
        // boundary is exact. At 399 ms Accept must still be there; one more millisecond makes 400
        // and Pair returns. No real time is involved.
        s.rig.syncClockMs += PairCandidate::acceptStateMs - 1;
        s.net()._checkPairCandidates();
        s.rig.grab();
        QVERIFY(s.shows(u"syncAcceptLink"_s));
        s.rig.syncClockMs += 1;
        s.net()._checkPairCandidates();
        QTRY_VERIFY_WITH_TIMEOUT(s.shows(u"syncPairLink"_s), waitMs);
        QVERIFY(!s.shows(u"syncAcceptLink"_s));
        s.click(u"syncPairLink"_s);
        QTRY_VERIFY_WITH_TIMEOUT(s.rig.item(u"syncConnectingView"_s), waitMs);
        QCOMPARE(s.text(u"syncConnectingName"_s), phone.name);
        s.click(u"syncCancelLink"_s);
        QTRY_VERIFY_WITH_TIMEOUT(s.rig.item(u"syncPairingView"_s), waitMs);
        QVERIFY(!s.net().hasChosenCandidate());
    }

    // A press on Pair whose release comes after the candidate list changed still pairs: the other
    // devices come, ask and go, and this one announces itself, while the button is held down.
    void pairHeldWhileTheListChanges_data() {
        QTest::addColumn<int>("change");
        QTest::newRow("the device announces itself again") << 0;
        QTest::newRow("another device is heard") << 1;
        QTest::newRow("another device asks to pair") << 2;
        QTest::newRow("another device leaves") << 3;
    }
    void pairHeldWhileTheListChanges() {
        QFETCH(int, change);
        SyncRig s;
        QVERIFY(s.open());
        activateWithoutMulticast(s.net());
        const PairCandidate phone(u"Phone"_s, lo, 4321, 4322, s.rig.syncClockMs);
        // Both devices share the loopback address, so only the ports tell them apart.
        const PairCandidate tablet(u"Tablet"_s, lo, 4323, 4324, s.rig.syncClockMs);
        s.net()._addPairCandidate(phone);
        // In these two rows the tablet must be known before the press, since it then asks or
        // leaves. In row 1 its arrival is itself the change, so it is not added here.
        if (change == 2 || change == 3) s.net()._addPairCandidate(tablet);
        QTRY_VERIFY_WITH_TIMEOUT(s.pairLinkOf(phone.name), waitMs);
        s.rig.grab();
        // The point is kept and not the item: the change may rebuild the cards, and a stored
        // pointer could then dangle. The release goes to this same point.
        const QPoint at = WindowRig::centreOf(s.pairLinkOf(phone.name));
        QTest::mousePress(s.rig.window(), Qt::LeftButton, {}, at);
        switch (change) {
        case 0: s.net()._addPairCandidate(phone); break;
        case 1: s.net()._addPairCandidate(tablet); break;
        case 2: s.net()._pairRequestHandler(lo, tablet.wsPort); break;
        case 3:
            // The clock passes the timeout for both devices. The phone is then announced anew with
            // the current time, before the check, so that only the tablet is dropped; the older
            // phone object would still carry the expired time.
            s.rig.syncClockMs += NetworkState::candidateTimeoutMs + 1;
            s.net()._addPairCandidate(PairCandidate(phone.name, phone.ip, phone.wsPort, phone.udpPort, s.rig.syncClockMs));
            s.net()._checkPairCandidates();
            break;
        }
        // Draws a frame while the button is held, so the changed list is laid out before the
        // release arrives.
        s.rig.grab();
        QTest::mouseRelease(s.rig.window(), Qt::LeftButton, {}, at);
        QTRY_VERIFY_WITH_TIMEOUT(s.rig.item(u"syncConnectingView"_s), waitMs);
        QCOMPARE(s.net().chosenCandidateName(), phone.name);
    }

    // Accept pressed twice connects once; the errors of a run are listed as plain text.
    void connectedWithErrors() {
        Partner partner;
        SyncRig s;
        QVERIFY(s.open());
        StdoutCapture out;
        activateWithoutMulticast(s.net());
        partner.choose(s.net());
        const PairCandidate c = partner.candidate(s.rig.syncClockMs);
        s.net()._addPairCandidate(c);
        s.net()._pairRequestHandler(c.ip, c.wsPort);
        QTRY_VERIFY_WITH_TIMEOUT(s.shows(u"syncAcceptLink"_s), waitMs);
        s.click(u"syncAcceptLink"_s);
        // Stands for the second press, with the candidate read from the list right after the
        // click. The captured output shows whether this call went as far as being refused further
        // down.
        s.rig.app().syncPage()->accept(s.net().pairCandidatesList().first().toMap());
        QTRY_VERIFY_WITH_TIMEOUT(s.rig.item(u"syncButtonsBody"_s), waitMs);
        QVERIFY(!out.take().contains("accept refused"));
        QCOMPARE(s.text(u"syncPartner"_s), u"Partner: Laptop"_s);
        QVERIFY(!s.shows(u"errorsDuringSyncing"_s));
        s.net()._notifyUiCallback({SyncNotify::addError, u"<b>a.mp3</b> failed"_s});
        QTRY_VERIFY_WITH_TIMEOUT(s.shows(u"errorsDuringSyncing"_s), waitMs);
        // Waits again, because the block can become visible before the line for the new error has
        // been created.
        QTRY_COMPARE_WITH_TIMEOUT(s.text(u"syncErrorLine"_s), u"<b>a.mp3</b> failed"_s, waitMs);
        QCOMPARE(s.rig.item(u"syncErrorLine"_s)->property("textFormat").toInt(), int(Qt::PlainText));
        // The list takes 0.55 of the window height, and open() made the window 1000 high, so 550
        // is expected.
        QCOMPARE(s.rig.item(u"syncErrorsList"_s)->height(), 1000 * 0.55);
    }

    void progress_data() {
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("total");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<double>("fraction");
        QTest::newRow("total 0") << 0 << 0 << false << 0.0;
        QTest::newRow("3 of 5") << 3 << 5 << true << 0.6;
        // Only the bar is clamped: 7 / 5 would be 1.4 and fills the bar to 1.0, while the texts
        // still say 7 and 5. In the next row -2 / 5 likewise gives an empty bar.
        QTest::newRow("more done than in total") << 7 << 5 << true << 1.0;
        QTest::newRow("below zero") << -2 << 5 << true << 0.0;
    }
    void progress() {
        QFETCH(int, done);
        QFETCH(int, total);
        QFETCH(bool, shown);
        QFETCH(double, fraction);
        Partner partner;
        SyncRig s;
        QVERIFY(s.open());
        QVERIFY(s.connect(partner));
        WsHandler& ws = *s.net()._syncing->wsHandler;
        // The flag is set by hand, so the progress view appears without a run that would overwrite
        // the numbers under test.
        ws.isSyncing = true;
        s.net().syncText = u"Copying <i>x</i>"_s;
        s.net().progressDone = done;
        s.net().progressTotal = total;
        notify(s.net());
        QTRY_VERIFY_WITH_TIMEOUT(s.rig.item(u"syncProgressBody"_s), waitMs);
        QCOMPARE(s.text(u"syncText"_s), u"Copying <i>x</i>"_s);
        QCOMPARE(s.text(u"syncProgressPartner"_s), u"Laptop"_s);
        QCOMPARE(s.shows(u"syncProgressBlock"_s), shown);
        if (shown) {
            QCOMPARE(s.text(u"syncProgressDone"_s), QString::number(done));
            QCOMPARE(s.text(u"syncProgressTotal"_s), QString::number(total));
            const double bar = s.rig.item(u"syncProgressBar"_s)->width();
            QCOMPARE(s.rig.item(u"syncProgressFill"_s)->width(), bar * fraction);
        }
        // Takes the flag back before the rig is torn down, as no run exists that would end and
        // clear it. A failed check above returns earlier and skips this.
        ws.isSyncing = false;
    }

    // The clean question: a dismissal starts nothing, and so does a yes given after the connection ended.
    void cleanQuestion_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("dismissed") << u"escape"_s;
        QTest::newRow("cancelled") << u"cancelButton"_s;
        QTest::newRow("yes after the connection ended") << u"endThenConfirm"_s;
    }
    void cleanQuestion() {
        QFETCH(QString, how);
        Partner partner;
        SyncRig s;
        QVERIFY(s.open());
        QVERIFY(s.connect(partner));
        s.click(u"syncCleanButton"_s);
        QTRY_VERIFY_WITH_TIMEOUT(s.rig.item(u"confirmDialog"_s), waitMs);
        QCOMPARE(s.text(u"dialogTitle"_s), u"Remove extra files that the partner does not have?"_s);
        QCOMPARE(s.text(u"confirmContent"_s), u"See \"About modes\""_s);
        QCOMPARE(s.text(u"confirmButton"_s), u"Ok"_s);
        // A second press while asking asks nothing more.
        s.rig.app().syncPage()->clean();
        QCOMPARE(s.rig.host().routeCount(), 1);
        // Capturing starts only now, so output from connecting cannot disturb the checks on what
        // the answer caused.
        StdoutCapture out;
        if (how == u"escape"_s) {
            s.rig.key(Qt::Key_Escape);
        } else if (how == u"endThenConfirm"_s) {
            // The partner ends the connection while the question is still open. The wait makes
            // sure this side has noticed, so that the yes really comes too late.
            waitForTask(partner.state->unpair());
            QTRY_VERIFY_WITH_TIMEOUT(!s.net().isShowSyncPage(), waitMs);
            s.click(u"confirmButton"_s);
        } else {
            // Here the data value is itself the object name of the button to click.
            s.click(how);
        }
        QTRY_COMPARE_WITH_TIMEOUT(s.rig.host().routeCount(), 0, waitMs);
        const QByteArray said = out.take();
        // The engine's complaint must be missing too: a late yes has to be dropped by the page and
        // not merely turned away further down.
        QVERIFY(!said.contains("clean(): no channel"));
        QVERIFY(!s.net().isSyncing());
        QVERIFY(!said.contains("START_SYNCING"));
    }

    // A mode pressed twice starts one run: the second press never reaches the engine.
    void modePressedTwice() {
        Partner partner;
        SyncRig s;
        QVERIFY(s.open());
        QVERIFY(s.connect(partner));
        StdoutCapture out;
        s.click(u"syncDownloadButton"_s);
        // Checked without waiting, since the two calls below only count as repeated presses if the
        // run has already begun.
        QVERIFY(s.net().isSyncing());
        s.rig.app().syncPage()->download();
        s.rig.app().syncPage()->synchronize();
        QVERIFY(s.rig.app().syncPage()->isModeBusy());
        // The output is read only after the run has ended, so a refusal logged at any time during
        // it would be caught.
        QTRY_VERIFY_WITH_TIMEOUT(!s.net().isSyncing(), waitMs);
        QVERIFY(!out.take().contains("a run is under way"));
    }

    void modesInfo() {
        Partner partner;
        SyncRig s;
        QVERIFY(s.open());
        QVERIFY(s.connect(partner));
        s.click(u"syncModesButton"_s);
        QTRY_VERIFY_WITH_TIMEOUT(s.rig.item(u"modesInfoDialog"_s), waitMs);
    }
};

QTEST_MAIN(TestSyncPage)
#include "tst_sync_page.moc"
