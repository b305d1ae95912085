/*
 * Checks how KeyboardHandler turns Qt key events into text codes such as "[down] <Ctrl>-K" and
 * what it does with them. Two results come out of one stream of events: callbacks registered under
 * a code run as the event arrives, while the capture behind lastKeyCodes() publishes once the held
 * keys are up again. Recorder calls eventFilter() directly and logs the codes that fired, so the
 * order and the scan codes of the sent events matter as much as the keys. One test installs the
 * handler on a real window instead.
 */
#include "logic/KeyboardHandler.h"
#include "testutil.h"

#include <QKeyEvent>
#include <QTest>
#include <QWindow>

namespace {
QKeyEvent keyEvent(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                   bool autoRepeat = false, quint32 scanCode = 0) {
    // The two zeros are the native virtual key and native modifiers, and the text is empty, so a
    // label can come only from the key value or the scan code.
    return QKeyEvent(type, key, modifiers, scanCode, 0, 0, QString(), autoRepeat);
}

// Every code the dispatcher looks up, in order.
struct Recorder {
    KeyboardHandler handler;
    // Holds only codes passed to listen(). An event that resolves to another code leaves no trace,
    // so a test has to listen for the wrong answers it wants to rule out.
    QStringList seen;
    void listen(const QStringList& codes) {
        for (const QString& code : codes) handler.registerCode(code, [this, code] { seen.append(code); });
    }
    // Returns what the filter returns; false means the event goes on to its target. No event loop
    // is involved, so `seen` can be checked right after the call.
    bool send(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false,
              quint32 scanCode = 0) {
        QKeyEvent event = keyEvent(type, key, modifiers, autoRepeat, scanCode);
        QObject target;
        return handler.eventFilter(&target, &event);
    }
};
} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void buildsCodes_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("ctrl");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("alt");
        QTest::addColumn<QString>("code");
        QTest::newRow("space") << " " << false << false << int(KeyEventType::down) << false << "[down] Space";
        QTest::newRow("ctrl shift tab") << "Tab" << true << true << int(KeyEventType::down) << false
                                        << "[down] <Ctrl>-<Shift>-Tab";
        QTest::newRow("release") << "K" << false << false << int(KeyEventType::up) << false << "[up] K";
        QTest::newRow("repeat") << "J" << false << false << int(KeyEventType::repeat) << false << "[repeat] J";
        // The prefixes have one fixed order: Ctrl, Shift, Alt. Codes are compared as whole
        // strings, so another order would be a different binding.
        QTest::newRow("all modifiers in order") << "K" << true << true << int(KeyEventType::down) << true
                                                << "[down] <Ctrl>-<Shift>-<Alt>-K";
    }
    void buildsCodes() {
        QFETCH(QString, label);
        QFETCH(bool, ctrl);
        QFETCH(bool, shift);
        QFETCH(int, kind);
        QFETCH(bool, alt);
        QFETCH(QString, code);
        QCOMPARE(KeyboardHandler::buildKeyCode(label, ctrl, shift, KeyEventType(kind), alt), code);
    }

    // Qt names these keys otherwise ("Return", "Esc", "Up", "Backtab", "PgUp", "CapsLock").
    void mapsQtKeysToLabels_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("label");
        QTest::newRow("return") << int(Qt::Key_Return) << "Enter";
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << "Enter";
        QTest::newRow("escape") << int(Qt::Key_Escape) << "Escape";
        QTest::newRow("tab") << int(Qt::Key_Tab) << "Tab";
        // Qt reports Shift+Tab as Key_Backtab. The label drops that difference, so the Shift part
        // of a code has to be added separately, as the backtab rows of dispatchesKeyEvents_data()
        // expect.
        QTest::newRow("backtab") << int(Qt::Key_Backtab) << "Tab";
        QTest::newRow("space") << int(Qt::Key_Space) << "Space";
        QTest::newRow("up") << int(Qt::Key_Up) << "Arrow Up";
        QTest::newRow("down") << int(Qt::Key_Down) << "Arrow Down";
        QTest::newRow("left") << int(Qt::Key_Left) << "Arrow Left";
        QTest::newRow("right") << int(Qt::Key_Right) << "Arrow Right";
        QTest::newRow("caps lock") << int(Qt::Key_CapsLock) << "Caps Lock";
        QTest::newRow("page up") << int(Qt::Key_PageUp) << "Page Up";
        QTest::newRow("letter") << int(Qt::Key_H) << "H";
        QTest::newRow("digit") << int(Qt::Key_7) << "7";
        QTest::newRow("shifted digit") << int(Qt::Key_Exclam) << "!";
        QTest::newRow("slash") << int(Qt::Key_Slash) << "/";
        QTest::newRow("bracket") << int(Qt::Key_BracketLeft) << "[";
        QTest::newRow("cyrillic") << 0x0416 << QString(QChar(0x0416));
        QTest::newRow("function key") << int(Qt::Key_F5) << "F5";
        QTest::newRow("unknown") << int(Qt::Key_unknown) << "";
    }
    void mapsQtKeysToLabels() {
        QFETCH(int, key);
        QFETCH(QString, label);
        QCOMPARE(KeyboardHandler::keyLabel(key), label);
    }

    void dispatchesKeyEvents_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<QString>("code");
        QTest::newRow("space") << int(QEvent::KeyPress) << int(Qt::Key_Space) << 0 << false << "[down] Space";
        QTest::newRow("shift tab is backtab") << int(QEvent::KeyPress) << int(Qt::Key_Backtab)
                                              << int(Qt::ShiftModifier) << false << "[down] <Shift>-Tab";
        // Key_Backtab by itself implies Shift, so <Shift> appears even with no modifier reported;
        // when both are present it still appears once.
        QTest::newRow("backtab without the modifier") << int(QEvent::KeyPress) << int(Qt::Key_Backtab) << 0 << false
                                                      << "[down] <Shift>-Tab";
        QTest::newRow("ctrl shift tab") << int(QEvent::KeyPress) << int(Qt::Key_Backtab)
                                        << int(Qt::ControlModifier | Qt::ShiftModifier) << false
                                        << "[down] <Ctrl>-<Shift>-Tab";
        QTest::newRow("release") << int(QEvent::KeyRelease) << int(Qt::Key_K) << 0 << false << "[up] K";
        QTest::newRow("auto-repeat press") << int(QEvent::KeyPress) << int(Qt::Key_J) << 0 << true << "[repeat] J";
        // buildKeyCode() can write <Alt>, but dispatch leaves it out, so a binding for plain K
        // also fires while Alt is held.
        QTest::newRow("alt is not dispatched") << int(QEvent::KeyPress) << int(Qt::Key_K) << int(Qt::AltModifier)
                                               << false << "[down] K";
        QTest::newRow("ctrl h") << int(QEvent::KeyPress) << int(Qt::Key_H) << int(Qt::ControlModifier) << false
                                << "[down] <Ctrl>-H";
        QTest::newRow("shift g") << int(QEvent::KeyPress) << int(Qt::Key_G) << int(Qt::ShiftModifier) << false
                                 << "[down] <Shift>-G";
        // The keyboard state is taken with this event applied, whatever the platform reported.
        QTest::newRow("control press holds control") << int(QEvent::KeyPress) << int(Qt::Key_Control) << 0 << false
                                                     << "[down] <Ctrl>-Control";
        // Control is reported as held, yet the code has no <Ctrl>: once this release is applied
        // the key is up. The press above is the mirror image, with no modifier reported and <Ctrl>
        // in the code.
        QTest::newRow("control release holds none") << int(QEvent::KeyRelease) << int(Qt::Key_Control)
                                                    << int(Qt::ControlModifier) << false << "[up] Control";
    }
    void dispatchesKeyEvents() {
        QFETCH(int, type);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, autoRepeat);
        QFETCH(QString, code);
        Recorder r;
        QStringList every;
        // 3 kinds, 5 prefixes and 7 labels make 105 codes. Listening for them all lets a near
        // miss, or a second callback for one event, show up in the comparison.
        for (const char* kind : {"[down] ", "[up] ", "[repeat] "})
            for (const char* mods : {"", "<Ctrl>-", "<Shift>-", "<Ctrl>-<Shift>-", "<Alt>-"})
                for (const char* label : {"Space", "Tab", "K", "J", "H", "G", "Control"})
                    every.append(QString::fromLatin1(kind) + QString::fromLatin1(mods) + QString::fromLatin1(label));
        r.listen(every);
        QVERIFY(!r.send(QEvent::Type(type), key, Qt::KeyboardModifiers(modifiers), autoRepeat));
        QCOMPARE(r.seen, QStringList{code});
    }

    // On a Russian layout Qt gives the Cyrillic letter as key and text; the binding is named by the
    // Latin letter of the same key.
    void lettersOfAnotherAlphabetTakeTheLatinLabel_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<uint>("scanCode");
        QTest::addColumn<uint>("virtualKey");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        const int ef = 0x0424, o = 0x041E, ha = 0x0425; // Ф on F, О on J, Х on [
        QTest::newRow("ctrl ef, virtual key F") << ef << int(Qt::ControlModifier) << 0u << uint('F') << "ф"
                                                << "[down] <Ctrl>-F";
        QTest::newRow("ef, lower-case keysym f") << ef << 0 << 0u << uint('f') << "ф" << "[down] F";
        QTest::newRow("shift ef") << ef << int(Qt::ShiftModifier) << 0u << uint('F') << "Ф" << "[down] <Shift>-F";
        QTest::newRow("o, virtual key J") << o << 0 << 0u << uint('J') << "о" << "[down] J";
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
        // X11 with only a Russian layout: the keysym is Cyrillic_ef, the keycode tells the key.
        QTest::newRow("ctrl ef by its keycode") << ef << int(Qt::ControlModifier) << 41u << 0x06c6u << "ф"
                                                << "[down] <Ctrl>-F";
        QTest::newRow("o by its keycode") << o << 0 << 44u << 0x06cfu << "о" << "[down] J";
        // Keycode 34 is the bracket key, whose Latin character is not a letter, so the Cyrillic
        // letter keeps its own name instead of becoming "[".
        QTest::newRow("ha on the bracket key stays") << ha << 0 << 34u << 0x06c8u << "х"
                                                     << "[down] " + QString(QChar(ha));
#endif
        QTest::newRow("no native key: the letter stays") << ef << 0 << 0u << 0u << "ф" << "[down] " + QString(QChar(ef));
        // The native key is used only for letters of another alphabet: K stays K though the
        // virtual key says Q.
        QTest::newRow("a Latin key is never renamed") << int(Qt::Key_K) << 0 << 0u << uint('Q') << "k" << "[down] K";
        QTest::newRow("a Latin letter with a mark stays") << 0x00C4 << 0 << 0u << 0xDEu << "ä" << "[down] Ä";
    }
    void lettersOfAnotherAlphabetTakeTheLatinLabel() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(uint, scanCode);
        QFETCH(uint, virtualKey);
        QFETCH(QString, text);
        QFETCH(QString, code);
        Recorder r;
        r.listen({code});
        QObject target;
        QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), scanCode, virtualKey, 0, text);
        QVERIFY(!r.handler.eventFilter(&target, &press));
        QCOMPARE(r.seen, QStringList{code});
        // The key-mapping capture names it the same way.
        QKeyEvent release(QEvent::KeyRelease, key, Qt::KeyboardModifiers(modifiers), scanCode, virtualKey, 0, text);
        // This was the only key held, so its release ends the chord and publishes it. The result
        // still starts with "[down]" because the capture keeps the code of the press.
        r.handler.eventFilter(&target, &release);
        QCOMPARE(r.handler.lastKeyCodes(), code);
    }

    void ignoresAutoRepeatReleases() {
        Recorder r;
        r.listen({"[up] J", "[repeat] J", "[down] J"});
        r.send(QEvent::KeyPress, Qt::Key_J);
        // A held key can arrive as pairs of auto-repeat release and press. This release must give
        // no "[up] J", which is left to the real one at the end, so four events give three codes.
        r.send(QEvent::KeyRelease, Qt::Key_J, Qt::NoModifier, true);
        r.send(QEvent::KeyPress, Qt::Key_J, Qt::NoModifier, true);
        r.send(QEvent::KeyRelease, Qt::Key_J);
        QCOMPARE(r.seen, (QStringList{"[down] J", "[repeat] J", "[up] J"}));
    }

    // A release is dispatched under its press's code, whichever key was let go first; a release
    // whose press the window never saw (it lost the focus meanwhile) takes the keys held now.
    void releaseKeepsItsPressCode() {
        Recorder r;
        r.listen({"[up] <Ctrl>-J", "[up] J", "[up] <Shift>-!", "[up] 1", "[up] <Ctrl>-K", "[up] K"});
        r.send(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, false, 37);
        r.send(QEvent::KeyPress, Qt::Key_J, Qt::ControlModifier, false, 44);
        r.send(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier, false, 37);
        // Reported without modifiers, but J went down as <Ctrl>-J and must come up under that
        // code. Scan code 44 ties the two events together.
        r.send(QEvent::KeyRelease, Qt::Key_J, Qt::NoModifier, false, 44);
        // J pressed alone, Control pressed while it is held.
        r.send(QEvent::KeyPress, Qt::Key_J, Qt::NoModifier, false, 44);
        r.send(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, false, 37);
        r.send(QEvent::KeyRelease, Qt::Key_J, Qt::ControlModifier, false, 44);
        r.send(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier, false, 37);
        // Shift let go first turns "!" back into "1".
        r.send(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, false, 50);
        r.send(QEvent::KeyPress, Qt::Key_Exclam, Qt::ShiftModifier, false, 10);
        r.send(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier, false, 50);
        // The key value is 1 while the press said "!". Only scan code 10 is common to both, so
        // matching by key value would miss the press.
        r.send(QEvent::KeyRelease, Qt::Key_1, Qt::NoModifier, false, 10);
        // K pressed, the window loses the focus, Control is pressed elsewhere.
        r.send(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, false, 45);
        QObject target;
        QFocusEvent out(QEvent::FocusOut);
        // Losing focus drops the remembered presses. The K release that follows has no press to
        // look up and is named from its own modifiers, giving "[up] <Ctrl>-K" rather than "[up]
        // K".
        r.handler.eventFilter(&target, &out);
        r.send(QEvent::KeyRelease, Qt::Key_K, Qt::ControlModifier, false, 45);
        QCOMPARE(r.seen, (QStringList{"[up] <Ctrl>-J", "[up] J", "[up] <Shift>-!", "[up] <Ctrl>-K"}));
    }

    void laterRegistrationReplacesAndUnregisterRemoves() {
        Recorder r;
        int first = 0, second = 0;
        r.handler.registerCode("[down] K", [&] { ++first; });
        // A code holds one callback. The second registration takes the place of the first, so one
        // press raises `second` to 1 and leaves `first` at 0.
        r.handler.registerCode("[down] K", [&] { ++second; });
        r.send(QEvent::KeyPress, Qt::Key_K);
        QCOMPARE(first, 0);
        QCOMPARE(second, 1);
        r.handler.unregisterCode("[down] K");
        r.send(QEvent::KeyPress, Qt::Key_K);
        QCOMPARE(second, 1);
        QVERIFY(!r.handler.isRegistered("[down] K"));
    }

    // A state swap unregisters the very code whose callback is running.
    void callbackMayUnregisterItself() {
        Recorder r;
        auto big = std::make_shared<QString>(QStringLiteral("still here"));
        QString afterwards;
        r.handler.registerCode("[down] K", [&r, &afterwards, big] {
            // From here on the handler's registration no longer holds this closure. Whatever is
            // running it has to keep it alive, or the captures used below would already be
            // destroyed.
            r.handler.unregisterCode("[down] K");
            r.handler.registerCode("[down] K", [] {});
            afterwards = *big;
        });
        // Drops the test's own reference, leaving the callback as owner. Without this the string
        // would survive even if the closure did not.
        big.reset();
        r.send(QEvent::KeyPress, Qt::Key_K);
        QCOMPARE(afterwards, QStringLiteral("still here"));
    }

    void failingCallbackDoesNotEscape() {
        Recorder r;
        // The exception has to be caught inside the filter, since Qt does not support exceptions
        // leaving an event handler. The key still counts as not consumed, and the message goes to
        // stdout.
        r.handler.registerCode("[down] K", [] { throw std::runtime_error("boom"); });
        StdoutCapture out;
        QVERIFY(!r.send(QEvent::KeyPress, Qt::Key_K));
        QVERIFY(out.take().contains("boom"));
    }

    void captureRecordsAltAndPublishesOnLastRelease() {
        Recorder r;
        QStringList published;
        r.handler.lastKeyCodesListener = [&](const QString& code) { published.append(code); };
        r.listen({"[down] K"});
        r.send(QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier, false, 64);
        r.send(QEvent::KeyPress, Qt::Key_K, Qt::AltModifier, false, 45);
        // K is up but Alt, scan code 64, is still held, so the chord is not over and nothing may
        // be published yet.
        r.send(QEvent::KeyRelease, Qt::Key_K, Qt::AltModifier, false, 45);
        QVERIFY(published.isEmpty());
        // The last held key goes up and the chord is published once, named after the K press with
        // the <Alt> it had then.
        r.send(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier, false, 64);
        QCOMPARE(published, QStringList{"[down] <Alt>-K"});
        QCOMPARE(r.handler.lastKeyCodes(), QStringLiteral("[down] <Alt>-K"));
        // The same press was dispatched without Alt, so capture and dispatch give it different
        // names.
        QCOMPARE(r.seen, QStringList{"[down] K"});
    }

    void captureOfControlK() {
        Recorder r;
        r.send(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, false, 37);
        r.send(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier, false, 45);
        // Neither half of an auto-repeat pair may touch the capture: the repeat press must not
        // turn the code into "[repeat]", nor may its release count K as let go.
        r.send(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier, true, 45);
        r.send(QEvent::KeyRelease, Qt::Key_K, Qt::ControlModifier, true, 45);
        r.send(QEvent::KeyRelease, Qt::Key_K, Qt::ControlModifier, false, 45);
        r.send(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier, false, 37);
        QCOMPARE(r.handler.lastKeyCodes(), QStringLiteral("[down] <Ctrl>-K"));
    }

    // Shift let go first turns "!" back into "1": the held key is the physical one.
    void captureFollowsPhysicalKeys() {
        Recorder r;
        r.send(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, false, 50);
        r.send(QEvent::KeyPress, Qt::Key_Exclam, Qt::ShiftModifier, false, 10);
        r.send(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier, false, 50);
        QCOMPARE(r.handler.lastKeyCodes(), QString());
        // Arrives as 1, not "!". If held keys were tracked by key value, "!" would stay held and
        // the chord would never be published.
        r.send(QEvent::KeyRelease, Qt::Key_1, Qt::NoModifier, false, 10);
        QCOMPARE(r.handler.lastKeyCodes(), QStringLiteral("[down] <Shift>-!"));
    }

    void heldKeysAreForgottenWhenTheWindowLosesFocus() {
        Recorder r;
        QObject target;
        r.send(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, false, 37);
        QFocusEvent out(QEvent::FocusOut);
        // Focus events are passed on too. Had Control stayed in the held set, the K release below
        // would not empty it and no chord would be published.
        QVERIFY(!r.handler.eventFilter(&target, &out));
        // Control's release went to another window; the next key alone publishes.
        r.send(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, false, 45);
        r.send(QEvent::KeyRelease, Qt::Key_K, Qt::NoModifier, false, 45);
        QCOMPARE(r.handler.lastKeyCodes(), QStringLiteral("[down] K"));
    }

    void strayReleasePublishesNothing() {
        Recorder r;
        int calls = 0;
        r.handler.lastKeyCodesListener = [&](const QString&) { ++calls; };
        r.send(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, false, 45);
        r.send(QEvent::KeyRelease, Qt::Key_K, Qt::NoModifier, false, 45);
        // J's press was never seen. With no chord in progress its release must not publish "[down]
        // K" a second time, so `calls` stays at 1.
        r.send(QEvent::KeyRelease, Qt::Key_J, Qt::NoModifier, false, 44);
        QCOMPARE(calls, 1);
    }

    // Installed on a real window, it sees the keys and leaves them to the window.
    void filterOnAWindowConsumesNothing() {
        struct Window : QWindow {
            QStringList got;
            // Reached only if the filter returned false. It stores the event's text, a lower-case
            // "j" without Shift, while the handler's label is the capital J.
            void keyPressEvent(QKeyEvent* e) override { got.append(e->text()); }
        } window;
        KeyboardHandler handler;
        QStringList seen;
        handler.registerCode("[down] J", [&] { seen.append("J"); });
        window.installEventFilter(&handler);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::keyPress(&window, Qt::Key_J, Qt::NoModifier);
        QCOMPARE(seen, QStringList{"J"});
        QCOMPARE(window.got, QStringList{"j"});
    }
};

// The window test needs the application object this macro sets up. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
