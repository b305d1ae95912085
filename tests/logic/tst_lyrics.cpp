#include "logic/lyrics.h"
#include "logic/Exception.h"
#include "logic/plugins/LyricsPlugin.h"
#include "view/LyricsPanel.h"

#include <QCoroSignal>
#include <QSignalSpy>
#include <QTest>

#include <map>

using namespace std::chrono_literals;

namespace {
const LyricsStyle style = LyricsStyle::styleDefault();
constexpr double width = 400;

QList<LyricsLine> timed(std::initializer_list<qint64> times) {
    QList<LyricsLine> lines;
    for (qint64 t : times) lines.append({std::chrono::milliseconds(t), QStringLiteral("x"), 50});
    return lines;
}
MusicItemPtr track(const QString& id) { return std::make_shared<MusicItem>(MusicItem::Fields{.id = id, .sourceId = u"fs"_qs}); }

// A lyrics plugin whose answers come when the test lets them: one gate per track id.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

struct FakePlugin {
    std::map<QString, std::unique_ptr<Gate>> gates;
    std::map<QString, std::optional<LyricsObj>> answers;
    QStringList asked;
    QList<qint64> seeks;

    Gate& gate(const QString& id) {
        auto& g = gates[id];
        if (!g) g = std::make_unique<Gate>();
        return *g;
    }
    LyricsLoader::Fetch fetch() {
        return [this](MusicItemPtr t) -> QCoro::Task<std::optional<LyricsObj>> {
            const QString id = t->id;
            asked.append(id);
            Gate& g = gate(id);
            co_await qCoro(&g, &Gate::opened);
            if (!answers.count(id)) throw AppException(u"script failed"_qs);
            co_return answers[id];
        };
    }
    LyricsLoader::Seek seek() { return [this](qint64 ms) { seeks.append(ms); }; }
};
} // namespace

class TestLyrics : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lineOfOneTextLine_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("isLine");
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("fraction of one digit") << "[01:02.5]Hello" << true << qint64(62'500) << "Hello";
        QTest::newRow("fraction of three digits") << "[00:01.123]Hi" << true << qint64(1'123) << "Hi";
        QTest::newRow("hundredths") << "[00:10.07] a b " << true << qint64(10'070) << "a b";
        QTest::newRow("fraction past ms is cut") << "[00:01.12345]x" << true << qint64(1'123) << "x";
        QTest::newRow("minutes past an hour") << "[75:00.00]x" << true << qint64(4'500'000) << "x";
        QTest::newRow("only the first tag counts") << "[00:10.00][00:20.00]Chorus" << true << qint64(10'000) << "[00:20.00]Chorus";
        QTest::newRow("tag after leading text") << "noise [00:03.00] words" << true << qint64(3'000) << "words";
        QTest::newRow("empty text") << "[00:12.00]" << true << qint64(12'000) << "";
        QTest::newRow("CR of a CRLF text") << "[00:01.00]Line\r" << true << qint64(1'000) << "Line";
        QTest::newRow("artist tag") << "[ar:x]" << false << qint64(0) << "";
        QTest::newRow("offset tag") << "[offset:+100]" << false << qint64(0) << "";
        QTest::newRow("no tag") << "just words" << false << qint64(0) << "";
        QTest::newRow("no fraction") << "[00:12]x" << false << qint64(0) << "";
        QTest::newRow("all groups empty") << "[:.]x" << false << qint64(0) << "";
        QTest::newRow("empty seconds") << "[1:.5]x" << false << qint64(0) << "";
        QTest::newRow("empty fraction") << "[1:02.]x" << false << qint64(0) << "";
        QTest::newRow("twenty-digit minutes") << "[12345678901234567890:00.00]x" << false << qint64(0) << "";
        QTest::newRow("twenty-digit fraction") << "[00:01.12345678901234567890]x" << false << qint64(0) << "";
        QTest::newRow("non-ASCII digits") << u"[٠١:٠٢.٥]x"_qs << false << qint64(0) << "";
    }
    void lineOfOneTextLine() {
        QFETCH(QString, line);
        QFETCH(bool, isLine);
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        const auto result = LyricsLine::lyricsLineOrNull(line, style, width);
        QCOMPARE(result.has_value(), isLine);
        if (!result) return;
        QCOMPARE(result->time, std::chrono::milliseconds(ms));
        QCOMPARE(result->text, text);
    }

    // An instrumental break takes 40 px; a text its laid-out height plus 10, more when it wraps.
    void lineHeights() {
        QCOMPARE(LyricsLine::lyricsLineOrNull(u"[00:12.00]"_qs, style, width)->height, 40.0);
        QCOMPARE(LyricsLine::lyricsLineOrNull(u"[00:12.00]   "_qs, style, width)->height, 40.0);
        const double one = LyricsLine::lyricsLineOrNull(u"[00:01.00]Short"_qs, style, width)->height;
        QVERIFY2(one >= 20 * 1.5 + 10 && one < 20 * 1.5 * 2 + 10, qPrintable(QString::number(one)));
        const QString longText = u"[00:01.00]"_qs + QStringList(20, u"words"_qs).join(u' ');
        const double wrapped = LyricsLine::lyricsLineOrNull(longText, style, width)->height;
        QVERIFY2(wrapped >= 3 * (one - 10) + 10, qPrintable(QString::number(wrapped)));
        // The same text in a wider panel takes fewer lines.
        QVERIFY(LyricsLine::lyricsLineOrNull(longText, style, width * 3)->height < wrapped);
    }

    void parsesWholeText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("tags dropped") << u"[ar:x]\n[offset:+100]\n[00:01.00]One\n[00:02.50]Two"_qs
                                      << QList<qint64>{1'000, 2'500} << QStringList{u"One"_qs, u"Two"_qs};
        QTest::newRow("CRLF") << u"[00:01.00]One\r\n[00:02.00]Two\r\n"_qs
                              << QList<qint64>{1'000, 2'000} << QStringList{u"One"_qs, u"Two"_qs};
        QTest::newRow("order of the text kept") << u"[00:05.00]Late\n[00:01.00]Early"_qs
                                                << QList<qint64>{5'000, 1'000} << QStringList{u"Late"_qs, u"Early"_qs};
        QTest::newRow("broken groups dropped, others kept") << u"[:.]A\n[00:01.00]B\n[1:.5]C\n[00:03.00]D"_qs
                                                            << QList<qint64>{1'000, 3'000} << QStringList{u"B"_qs, u"D"_qs};
        QTest::newRow("plain text") << u"No tags\nat all"_qs << QList<qint64>{} << QStringList{};
        QTest::newRow("empty") << QString() << QList<qint64>{} << QStringList{};
        QTest::newRow("garbage") << u"[[[::..]]]\n]00:01.00[\n\u0000\n[00:0x.00]"_qs << QList<qint64>{} << QStringList{};
    }
    void parsesWholeText() {
        QFETCH(QString, text);
        QFETCH(QList<qint64>, times);
        QFETCH(QStringList, texts);
        const auto lines = parseLyrics(text, style, width);
        QList<qint64> gotTimes;
        QStringList gotTexts;
        for (const auto& line : lines) {
            gotTimes.append(line.time.count());
            gotTexts.append(line.text);
        }
        QCOMPARE(gotTimes, times);
        QCOMPARE(gotTexts, texts);
    }

    void currentLine_data() {
        QTest::addColumn<QList<LyricsLine>>("lines");
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<int>("index");
        QTest::newRow("no lines") << QList<LyricsLine>{} << qint64(5) << -1;
        QTest::newRow("one line, after it") << timed({0}) << qint64(5'000) << -1;
        QTest::newRow("before the first") << timed({1'000, 2'000}) << qint64(999) << -1;
        QTest::newRow("at the first") << timed({1'000, 2'000, 3'000}) << qint64(1'000) << 0;
        QTest::newRow("between") << timed({1'000, 2'000, 3'000}) << qint64(2'999) << 1;
        QTest::newRow("at the last") << timed({1'000, 2'000, 3'000}) << qint64(3'000) << 2;
        QTest::newRow("after the last") << timed({1'000, 2'000, 3'000}) << qint64(600'000) << 2;
        QTest::newRow("out of order, bracketed") << timed({5'000, 1'000, 2'000}) << qint64(1'500) << 1;
        QTest::newRow("out of order, unbracketed") << timed({5'000, 1'000}) << qint64(500) << -1;
        QTest::newRow("out of order, after the last") << timed({5'000, 1'000}) << qint64(1'000) << 1;
    }
    void currentLine() {
        QFETCH(QList<LyricsLine>, lines);
        QFETCH(qint64, ms);
        QFETCH(int, index);
        QCOMPARE(currLyricsLineIdx(lines, ms), index);
    }

    // The current line stands third from the top: the lines before the two above it are scrolled away.
    void scrollTarget_data() {
        QTest::addColumn<int>("current");
        QTest::addColumn<double>("target");
        QTest::newRow("first") << 0 << 0.0;
        QTest::newRow("second") << 1 << 0.0;
        QTest::newRow("third") << 2 << 0.0;
        QTest::newRow("fourth") << 3 << 10.0;
        QTest::newRow("sixth") << 5 << 10.0 + 20 + 40;
    }
    void scrollTarget() {
        QFETCH(int, current);
        QFETCH(double, target);
        QList<LyricsLine> lines;
        for (double h : {10.0, 20.0, 40.0, 80.0, 160.0, 320.0}) lines.append({0ms, QStringLiteral("x"), h});
        QCOMPARE(lyricsScrollTarget(lines, current), target);
    }

    void lyricsEqualByAllFields() {
        const LyricsObj a{u"t"_qs, true, u"d"_qs};
        QCOMPARE(a, (LyricsObj{u"t"_qs, true, u"d"_qs}));
        QCOMPARE(qHash(a), qHash(LyricsObj{u"t"_qs, true, u"d"_qs}));
        QVERIFY(!(a == LyricsObj{u"t"_qs, false, u"d"_qs}));
        QVERIFY(!(a == LyricsObj{u"t"_qs, true, std::nullopt}));
        QVERIFY(!(LyricsObj{u"t"_qs, true, QString()} == LyricsObj{u"t"_qs, true, std::nullopt}));
    }

    // ---- The loader of the current track's lyrics

    // A slow answer for an earlier track never replaces the lyrics of the track playing now.
    void answerForAnEarlierTrackIsDropped() {
        FakePlugin plugin;
        plugin.answers[u"a"_qs] = LyricsObj{u"A words"_qs, false, std::nullopt};
        plugin.answers[u"b"_qs] = LyricsObj{u"B words"_qs, false, std::nullopt};
        LyricsLoader loader(plugin.fetch(), plugin.seek());
        loader.attach();
        loader.setTrack(track(u"a"_qs));
        QVERIFY(loader.isLoading());
        loader.setTrack(track(u"b"_qs));
        Q_EMIT plugin.gate(u"b"_qs).opened();
        QTRY_COMPARE_WITH_TIMEOUT(loader.text(), u"B words"_qs, 5000);
        Q_EMIT plugin.gate(u"a"_qs).opened();
        QCoreApplication::processEvents();
        QCOMPARE(loader.text(), u"B words"_qs);
        QVERIFY(!loader.isLoading());
        QCOMPARE(plugin.asked, (QStringList{u"a"_qs, u"b"_qs}));
    }

    // A new track clears the old lyrics at once and shows the spinner while the new ones come.
    void newTrackClearsAtOnce() {
        FakePlugin plugin;
        plugin.answers[u"a"_qs] = LyricsObj{u"A words"_qs, false, u"from x"_qs};
        LyricsLoader loader(plugin.fetch(), plugin.seek());
        loader.attach();
        loader.setTrack(track(u"a"_qs));
        Q_EMIT plugin.gate(u"a"_qs).opened();
        QTRY_VERIFY_WITH_TIMEOUT(loader.hasLyrics(), 5000);
        QCOMPARE(loader.descr(), u"from x"_qs);
        loader.setTrack(track(u"b"_qs));
        QVERIFY(!loader.hasLyrics());
        QVERIFY(loader.isLoading());
        // Its answer ends the load, so no fetch is left waiting when the test ends.
        Q_EMIT plugin.gate(u"b"_qs).opened();
        QTRY_VERIFY_WITH_TIMEOUT(!loader.isLoading(), 5000);
        QVERIFY(!loader.hasLyrics());
    }

    // A failing plugin leaves the panel empty, with a warning; lyrics load only while shown.
    void failureAndHiddenPanel() {
        FakePlugin plugin;
        LyricsLoader loader(plugin.fetch(), plugin.seek());
        loader.setTrack(track(u"a"_qs));
        QVERIFY(plugin.asked.isEmpty());
        loader.attach();
        QCOMPARE(plugin.asked, QStringList{u"a"_qs});
        Q_EMIT plugin.gate(u"a"_qs).opened();
        QTRY_VERIFY_WITH_TIMEOUT(!loader.isLoading(), 5000);
        QVERIFY(!loader.hasLyrics());
        // The same track shown again is not asked for again.
        loader.detach();
        loader.attach();
        QCOMPARE(plugin.asked.size(), 1);
    }

    // The lines follow the position: rows change only when the current line does, and a tap seeks.
    void linesFollowThePosition() {
        FakePlugin plugin;
        plugin.answers[u"a"_qs] = LyricsObj{u"[ar:x]\n[00:01.00]One\n[00:02.00]\n[00:03.00]Three"_qs, true, std::nullopt};
        LyricsLoader loader(plugin.fetch(), plugin.seek());
        LrcLines lines;
        lines.setWidth(436);
        lines.setLoader(&loader);
        loader.attach();
        loader.setTrack(track(u"a"_qs));
        Q_EMIT plugin.gate(u"a"_qs).opened();
        QTRY_COMPARE_WITH_TIMEOUT(lines.rowCount(), 3, 5000);
        QCOMPARE(lines.currLineIdx(), 0);
        QCOMPARE(lines.lines()[1].height, 40.0);
        QSignalSpy rows(&lines, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&lines, &QAbstractItemModel::modelReset);
        for (qint64 ms = 0; ms < 1000; ms += 10) loader.setPosition(ms);  // before the first line
        QCOMPARE(lines.currLineIdx(), -1);
        QCOMPARE(rows.size(), 1);  // line 0 lost its mark once
        for (qint64 ms = 1000; ms < 2500; ms += 10) loader.setPosition(ms);
        QCOMPARE(lines.currLineIdx(), 1);
        QCOMPARE(rows.size(), 1 + 1 + 2);
        QCOMPARE(resets.size(), 0);
        QVERIFY(lines.data(lines.index(1), LrcLines::IsCurrentRole).toBool());
        lines.tapLine(2);
        QCOMPARE(plugin.seeks, QList<qint64>{3000});
        // A wider panel measures again; the lines stay.
        const double before = lines.scrollTargetOf(3) + lines.lines()[0].height;
        lines.setWidth(900);
        QCOMPARE(lines.rowCount(), 3);
        QVERIFY(lines.lines()[0].height <= before);
    }
};

QTEST_MAIN(TestLyrics)
#include "tst_lyrics.moc"
