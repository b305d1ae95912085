/*
 * Checks when ByteStreamPlay lets a plugin's pushes and flushes through, using short scripts in
 * place of real audio. answersOf() plays a script against the class and returns one letter per
 * push or flush, which the table rows and the log test compare with the expected string.
 */
#include "logic/playback/ByteStreamPlay.h"
#include "testutil.h"

#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

// The rule a plugin's chunks and flushes follow, step by step: which of them feed the play's stream.
class TestByteStreamPlay : public QObject {
    Q_OBJECT

    // Runs `steps` ("ask 1", "set 1" (0: the host), "end", "push 1", "flush 1", "next": the next
    // play) and answers what each push and flush was told: T feeds, F feeds nothing.
    static QString answersOf(const QString& steps) {
        // A script starts with a fresh play, and "next" replaces it with another, so nothing
        // carries over inside the object. Only pushes and flushes add a letter: "ask 1; set 1;
        // flush 1; push 1; flush 1" has three of them and gives TFF.
        auto play = std::make_unique<ByteStreamPlay>();
        QString answers;
        for (const QString& step : steps.split(u';', Qt::SkipEmptyParts)) {
            const QStringList words = step.simplified().split(u' ');
            // Steps without a number give 0 here, which "end" and "next" ignore.
            const int plugin = words.value(1).toInt();
            if (words[0] == u"ask") play->asked(plugin);
            else if (words[0] == u"set") play->streamSet(plugin);
            else if (words[0] == u"end") play->streamEnded();
            else if (words[0] == u"next") play = std::make_unique<ByteStreamPlay>();
            else answers += play->feeds(plugin, words[0] == u"flush") ? u'T' : u'F';
        }
        return answers;
    }

private Q_SLOTS:
    // Qt Test runs the slot of the same name once per row.
    void feedsTheStreamItsPluginSetLast_data() {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("answers");
        QTest::newRow("set, pushed, flushed") << u"ask 1; set 1; push 1; push 1; flush 1"_s << u"TTT"_s;
        QTest::newRow("pushed and flushed before the set") << u"ask 1; push 1; flush 1; set 1; push 1"_s << u"FFT"_s;
        // The flush itself still feeds; it closes the stream for what follows until the next set.
        QTest::newRow("anything after the flush") << u"ask 1; set 1; flush 1; push 1; flush 1"_s << u"TFF"_s;
        QTest::newRow("set again after the flush: a new stream") << u"ask 1; set 1; flush 1; set 1; push 1; flush 1"_s << u"TTT"_s;
        QTest::newRow("stopped") << u"ask 1; set 1; push 1; end; push 1; flush 1"_s << u"TFF"_s;
        QTest::newRow("replaced by an address, then set again") << u"ask 1; set 1; end; push 1; set 1; push 1"_s << u"FT"_s;
        QTest::newRow("another plugin pushes and flushes") << u"ask 1; set 1; push 2; flush 2; push 1"_s << u"FFT"_s;
        // Plugin 2 was never asked, so its set wins it nothing, yet it still takes the stream from
        // plugin 1.
        QTest::newRow("another plugin sets its stream") << u"ask 1; set 1; set 2; push 2; push 1"_s << u"FF"_s;
        QTest::newRow("the host sets a stream") << u"ask 1; set 1; set 0; push 1"_s << u"F"_s;
        // No plugin was asked in this play, so setting a stream is not enough.
        QTest::newRow("a plugin during a file's play") << u"set 2; push 2; flush 2"_s << u"FF"_s;
        // Being asked does not revive the earlier stream: the pushes before and after the second
        // ask both fail, and only the new set lets one through.
        QTest::newRow("the last play's stream, then the next's") << u"ask 1; set 1; push 1; next; push 1; ask 1; push 1; set 1; push 1"_s
                                                                 << u"TFFT"_s;
        QTest::newRow("the last play flushed, the next set") << u"ask 1; set 1; flush 1; next; ask 1; set 1; push 1; flush 1"_s << u"TTT"_s;
        QTest::newRow("the next play is another plugin's") << u"ask 1; set 1; next; ask 2; push 1; set 2; push 1; push 2"_s << u"FFT"_s;
    }
    void feedsTheStreamItsPluginSetLast() {
        QFETCH(QString, steps);
        QFETCH(QString, answers);
        QCOMPARE(answersOf(steps), answers);
    }

    // Once a play, with its reason: a loop that goes on pushing would fill the log.
    void refusalsAreLoggedOnceAPlay() {
        StdoutCapture out;
        // Five steps are refused, three in the first play and two in the second, but each play has
        // a single reason, so two log lines are expected. The capture must exist before the script
        // runs.
        QCOMPARE(answersOf(u"ask 1; push 1; push 1; flush 1; next; ask 1; set 1; flush 1; push 1; push 1"_s), u"FFFTFF"_s);
        const QByteArray log = out.take();
        QCOMPARE(log.count("No byte stream takes the"), 2);
        QVERIFY2(log.contains("came before its stream was set"), log.constData());
        QVERIFY2(log.contains("its stream was flushed"), log.constData());
    }
};

// Runs with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestByteStreamPlay)
#include "tst_byte_stream_play.moc"
