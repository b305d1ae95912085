#include "logic/Json.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
QByteArray nested(int levels, const QByteArray& inner = {}) {
    return QByteArray(levels, '[') + inner + QByteArray(levels, ']');
}

QByteArray nestedObjects(int levels) {
    return QByteArray("{\"a\":").repeated(levels) + "1" + QByteArray(levels, '}');
}

// Records whether and how the parser gave up.
class ErrorSax : public nlohmann::json_sax<Json> {
public:
    std::optional<std::size_t> errorAt;
    std::string error;
    int events = 0;

    bool null() override { return ++events; }
    bool boolean(bool) override { return ++events; }
    bool number_integer(number_integer_t) override { return ++events; }
    bool number_unsigned(number_unsigned_t) override { return ++events; }
    bool number_float(number_float_t, const string_t&) override { return ++events; }
    bool string(string_t&) override { return ++events; }
    bool binary(binary_t&) override { return ++events; }
    bool start_object(std::size_t) override { return ++events; }
    bool end_object() override { return ++events; }
    bool start_array(std::size_t) override { return ++events; }
    bool end_array() override { return ++events; }
    bool key(string_t&) override { return ++events; }
    bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception& e) override {
        errorAt = at;
        error = e.what();
        return false;
    }
};

// A stop for parseJsonUnless that answers true from its `stopAt`-th question on (never with 0).
int stopAt = 0;
int asked = 0;
bool stopWhenAsked() { return ++asked == stopAt || (stopAt > 0 && asked > stopAt); }

QByteArray longString(qsizetype bytes) { return '"' + QByteArray(bytes, 'v') + '"'; }

// A list of about `bytes` bytes of short lists (not keys: an ordered object looks for each new key
// through all it holds).
QByteArray manySmallValues(qsizetype bytes) {
    QByteArray text = "[";
    for (int i = 0; text.size() < bytes; ++i) text += "[" + QByteArray::number(i) + ",0.5,\"text\"],";
    text.back() = ']';
    return text;
}
} // namespace

// Reading stored and outside JSON with a nesting limit, through the DOM and the SAX reader alike.
class TestJson : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nestingLimit_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("tooDeepAt"); // byte of the refused bracket, 0 when the text is read
        QTest::newRow("one level") << QByteArray("[1]") << 0;
        QTest::newRow("512 levels") << nested(512, "1") << 0;
        QTest::newRow("513 levels") << nested(513, "1") << 513;
        QTest::newRow("60000 levels") << nested(60000) << 513;
        QTest::newRow("513 objects") << nestedObjects(513) << 2561;
        QTest::newRow("brackets inside a string") << ("[\"" + QByteArray(1000, '[') + "\"]") << 0;
        QTest::newRow("after an escaped quote") << ("[\"\\\"" + QByteArray(1000, '{') + "\"]") << 0;
        QTest::newRow("after an escaped backslash") << ("[\"\\\\\"," + nested(600) + "]") << 518;
        QTest::newRow("closed levels do not add up") << ("[" + nested(511) + "," + nested(511) + "]") << 0;
    }
    void nestingLimit() {
        QFETCH(QByteArray, text);
        QFETCH(int, tooDeepAt);
        ErrorSax sax;
        const bool saxRead = saxParseJson(text, sax);
        QCOMPARE(saxRead, tooDeepAt == 0);
        if (tooDeepAt == 0) {
            QVERIFY(parseJson(text) == Json::parse(text.toStdString()));
            QVERIFY(sax.events > 0);
            return;
        }
        QCOMPARE(sax.events, 0); // refused before the reader sees anything
        QCOMPARE(sax.errorAt, std::size_t(tooDeepAt));
        QVERIFY2(sax.error.find("nesting deeper than 512 levels") != std::string::npos, sax.error.c_str());
        try {
            parseJson(text);
            QFAIL("too deep text must be refused");
        } catch (const Json::parse_error& e) {
            QCOMPARE(e.byte, std::size_t(tooDeepAt));
            QCOMPARE(QByteArray(e.what()), QByteArray::fromStdString(sax.error));
        }
    }

    // Bad text fails as the parser says, also where its brackets stay within the limit.
    void badTextFailsAsBefore_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("garbage") << QByteArray("x{");
        QTest::newRow("unclosed") << nested(10).left(15);
        QTest::newRow("closing first") << ("]]]" + nested(600));
        QTest::newRow("lone surrogate") << QByteArray("\"\\ud800\"");
        QTest::newRow("huge number") << QByteArray("1e999");
    }
    void badTextFailsAsBefore() {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(Json::exception, parseJson(text));
        ErrorSax sax;
        QVERIFY(!saxParseJson(text, sax));
        QVERIFY(sax.errorAt);
    }

    // A log line's JSON costs no more than what it shows: long texts, lists and maps are cut.
    void logFormIsBounded_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("small") << u"{\"a\":[1,\"b\",null]}"_s << u"{\"a\":[1,\"b\",null]}"_s;
        QTest::newRow("long text") << u"\"abcdefghijklmnopqrstuvwxyz\""_s << u"\"abcdefghijklmnopqrst\u2026\""_s;
        QTest::newRow("long list") << u"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]"_s << u"[1,2,3,4,5,6,7,8,9,10,\u2026]"_s;
        QTest::newRow("text in a map") << u"{\"k\":\"abcdefghijklmnopqrstuvwxyz\"}"_s << u"{\"k\":\"abcdefghijklmno\u2026\"}"_s;
    }
    void logFormIsBounded() {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(jsonForLog(Json::parse(value.toStdString()), 20), expected);
    }

    // A stop is heard wherever the reader is, also inside one long value: it is asked at least
    // once a MiB read. Once it answers true the reading ends without a document and without asking
    // again, whether that comes at the first question, halfway or at the last.
    void stopEndsTheReading_data() {
        QTest::addColumn<QByteArray>("text");
        const QByteArray value = longString(8 * 1024 * 1024);
        QTest::newRow("one long text") << value;
        QTest::newRow("one long value of an object") << "{\"musicSourceDir\":\"\",\"note\":" + value + "}";
        QTest::newRow("one long key") << "{" + value + ":1}";
        QTest::newRow("many small values") << manySmallValues(8 * 1024 * 1024);
    }
    void stopEndsTheReading() {
        QFETCH(QByteArray, text);
        ::stopAt = 0;
        asked = 0;
        QVERIFY(parseJsonUnless(text, &stopWhenAsked) == parseJson(text));
        const int questions = asked;
        QVERIFY2(questions >= text.size() / (1024 * 1024), qPrintable(QString::number(questions)));
        for (const int at : {1, questions / 2, questions}) {
            ::stopAt = at;
            asked = 0;
            QVERIFY(!parseJsonUnless(text, &stopWhenAsked));
            QCOMPARE(asked, at);
        }
    }

    // Without a stop the text reads as parseJson reads it, whatever its size against the reader's
    // steps; bad text fails as there.
    void noStopReadsAsParseJson_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("small") << QByteArray("{\"a\":[1,\"b\",null,true]}");
        for (const qsizetype size : {64 * 1024, 64 * 1024 + 1, 128 * 1024, 3 * 1024 * 1024 + 7}) {
            QTest::addRow("text of %lld bytes", qlonglong(size)) << longString(size - 2);
            QTest::addRow("object of %lld bytes", qlonglong(size)) << "{\"k\":" + longString(size - 7) + "}";
        }
        QTest::newRow("garbage") << QByteArray("x{");
        QTest::newRow("cut in a long text") << longString(200 * 1024).chopped(1);
        QTest::newRow("bad byte after a long text") << longString(200 * 1024) + "x";
        QTest::newRow("too deep") << nested(600);
    }
    void noStopReadsAsParseJson() {
        QFETCH(QByteArray, text);
        ::stopAt = 0;
        std::optional<Json> expected;
        std::string failure;
        try {
            expected = parseJson(text);
        } catch (const Json::parse_error& e) {
            failure = e.what();
        }
        try {
            const std::optional<Json> read = parseJsonUnless(text, &stopWhenAsked);
            QVERIFY2(expected, "bad text must fail");
            QVERIFY(read && *read == *expected);
        } catch (const Json::parse_error& e) {
            QCOMPARE(QByteArray(e.what()), QByteArray::fromStdString(failure));
        }
    }

    // A stoppable dump writes what dump() writes; it asks its stop at least once a MiB written, and
    // once that answered true it ends without a text and without asking again.
    void stoppableDump_data() {
        QTest::addColumn<QByteArray>("text"); // of the value; null: the value holds invalid UTF-8
        QTest::addColumn<bool>("isLarge");
        QTest::newRow("small") << QByteArray("{\"a\":[1,\"b\",null,true,2.5]}") << false;
        QTest::newRow("invalid UTF-8 replaced") << QByteArray() << false;
        QTest::newRow("one long text") << "{\"musicSourceDir\":\"\",\"note\":" + longString(8 * 1024 * 1024) + "}" << true;
        QTest::newRow("many small values") << manySmallValues(8 * 1024 * 1024) << true;
    }
    void stoppableDump() {
        QFETCH(QByteArray, text);
        QFETCH(bool, isLarge);
        const Json value = text.isNull() ? Json{{"a", "x\xff\xc3y"}} : Json::parse(text.begin(), text.end());
        ::stopAt = 0;
        asked = 0;
        QCOMPARE(dumpJsonUnless(value, &stopWhenAsked), value.dump(-1, ' ', false, Json::error_handler_t::replace));
        const int questions = asked;
        if (!isLarge) return;
        QVERIFY2(questions >= text.size() / (1024 * 1024), qPrintable(QString::number(questions)));
        for (const int at : {1, questions / 2, questions}) {
            ::stopAt = at;
            asked = 0;
            QVERIFY(!dumpJsonUnless(value, &stopWhenAsked));
            QCOMPARE(asked, at);
        }
    }

    void limitCanBeChosen() {
        QVERIFY(parseJson("[[1]]", 2) == Json::parse("[[1]]"));
        QVERIFY_THROWS_EXCEPTION(Json::parse_error, parseJson("[[[1]]]", 2));
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
