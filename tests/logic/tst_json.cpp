#include "logic/Json.h"

#include "logic/json_keys_helpers.h"

#include <QtTest>

#include <random>

using namespace Qt::StringLiterals;

namespace {
// nlohmann's own ordered object: the order and the answers the system has always relied on.
using Reference = nlohmann::ordered_json;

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

// How many times parseJsonUnless asks its stop of a text of `size` bytes that is too deep only at
// its end: the questions of the nesting check alone, which reads every text whole before the
// parser does, and refuses this one before it is parsed.
int nestingCheckQuestions(qsizetype size) {
    const QByteArray text = QByteArray(size - maxJsonDepth - 1, ' ') + QByteArray(maxJsonDepth + 1, '[');
    ::stopAt = 0;
    asked = 0;
    try {
        (void)parseJsonUnless(text, &stopWhenAsked);
    } catch (const Json::parse_error&) {
        return asked;
    }
    return -1;
}

QByteArray longString(qsizetype bytes) { return '"' + QByteArray(bytes, 'v') + '"'; }

// One object of about `bytes` bytes of small members, one key each.
QByteArray manyKeys(qsizetype bytes) {
    QByteArray text = "{";
    for (int i = 0; text.size() < bytes; ++i) text += "\"track." + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
    text.back() = '}';
    return text;
}

// A hash that gives every key one value under the salts below `collidingSalts` (and under all of
// them past maxResalts), and spreads them under the others.
template <std::uint64_t collidingSalts> struct CollidingHash {
    static std::uint64_t hash(std::string_view key, std::uint64_t salt) noexcept {
        if (salt < collidingSalts * 0x9e3779b97f4a7c15u) return 42;
        return JsonKeyHash::hash(key, salt);
    }
};
template <class Hash> using MapWith = IndexedOrderedMap<std::string, int, std::less<>, std::allocator<std::pair<const std::string, int>>, Hash>;

template <class J> QStringList keysOf(const J& object) {
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys << QString::fromStdString(it.key());
    return keys;
}

template <class J> QStringList keysBackwards(const J& object) {
    QStringList keys;
    for (auto it = object.rbegin(); it != object.rend(); ++it) keys << QString::fromStdString(it.key());
    return keys;
}

// Keys k0 to k<count - 1>, in a scrambled order: not the order of their texts or of their hashes.
QStringList scrambledKeys(int count) {
    QStringList keys;
    for (int i = 0; i < count; ++i) keys << u"k%1"_s.arg(qint64(i) * 7919 % count);
    return keys;
}

// The object of `keys` in their order, each kN holding N + `valueFrom`.
QByteArray objectText(const QStringList& keys, int valueFrom = 0) {
    QByteArray text = "{";
    for (const QString& key : keys) {
        if (text.size() > 1) text += ',';
        text += '"' + key.toUtf8() + "\":" + QByteArray::number(valueFrom + key.mid(1).toInt());
    }
    return text + "}";
}

// Applies one step of a script ("set K V", "erase K", "eraseAt I", "eraseRange I N" with I < 0
// counting from the end, "copy") to an object; answers what the step answered.
template <class J> QString applyStep(J& object, const QString& step) {
    const QStringList words = step.split(u' ');
    const auto at = [&](int i) {
        auto it = object.begin();
        std::advance(it, i < 0 ? qsizetype(object.size()) + i : i);
        return it;
    };
    const auto keyAt = [&](auto it) { return it == object.end() ? u"end"_s : QString::fromStdString(it.key()); };
    const QString& op = words[0];
    if (op == u"set") object[words[1].toStdString()] = words[2].toInt();
    else if (op == u"erase") return QString::number(object.erase(words[1].toStdString()));
    else if (op == u"eraseAt") return keyAt(object.erase(at(words[1].toInt())));
    else if (op == u"eraseRange") {
        const auto first = at(words[1].toInt());
        return keyAt(object.erase(first, std::next(first, words[2].toInt())));
    } else if (op == u"copy") {
        const J copy = object;
        object = copy;
    }
    return {};
}

// A list of about `bytes` bytes of short lists.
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

    // A stop is heard wherever the reader is, also inside one long value: the text is read twice,
    // for its nesting and by the parser, and each reading asks at least once a MiB it reads. Once
    // the stop answers true the reading ends without a document and without asking again, whether
    // that comes at the first question, at the last of the nesting check, at the parser's first,
    // halfway through the parse or at its last.
    void stopEndsTheReading_data() {
        QTest::addColumn<QByteArray>("text");
        const QByteArray value = longString(8 * 1024 * 1024);
        QTest::newRow("one long text") << value;
        QTest::newRow("one long value of an object") << "{\"musicSourceDir\":\"\",\"note\":" + value + "}";
        QTest::newRow("one long key") << "{" + value + ":1}";
        QTest::newRow("many small values") << manySmallValues(8 * 1024 * 1024);
        QTest::newRow("many keys") << manyKeys(8 * 1024 * 1024);
    }
    void stopEndsTheReading() {
        QFETCH(QByteArray, text);
        ::stopAt = 0;
        asked = 0;
        QVERIFY(parseJsonUnless(text, &stopWhenAsked) == parseJson(text));
        const int questions = asked;
        const int nesting = nestingCheckQuestions(text.size());
        const int parsing = questions - nesting;
        const int mibs = int(text.size() / (1024 * 1024));
        QVERIFY2(nesting >= mibs && parsing >= mibs, qPrintable(u"%1 questions of the nesting check, %2 of the parser"_s.arg(nesting).arg(parsing)));
        for (const int at : {1, nesting, nesting + 1, nesting + parsing / 2, questions}) {
            ::stopAt = at;
            asked = 0;
            QVERIFY2(!parseJsonUnless(text, &stopWhenAsked), qPrintable(u"stopped at question %1 of %2"_s.arg(at).arg(questions)));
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
        QTest::newRow("many keys") << manyKeys(8 * 1024 * 1024) << true;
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

    // An object keeps its members in the order they came: read from text, added, set again and
    // removed, in small objects and in ones large enough to be indexed. Every step answers, and
    // every document reads, as nlohmann's own ordered object does.
    void objectOrder_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("expected"); // the keys, in order
        for (const int count : {5, 3000}) {
            const QStringList keys = scrambledKeys(count);
            const auto row = [count](const char* name) -> QTestData& { return QTest::addRow("%s, %d keys", name, count); };
            row("read in the text's order") << objectText(keys) << QStringList() << keys;
            // The parser sets each key it meets: a repeated one takes the later value in its first place.
            row("a repeated key keeps its first place")
                << objectText(keys).chopped(1) + "," + objectText(QStringList(keys.mid(1)) << keys[0], count).mid(1)
                << QStringList() << keys;
            QStringList setKeys = keys;
            setKeys << u"new"_s;
            row("set again in place, new last") << objectText(keys) << QStringList{u"set %1 7"_s.arg(keys[2]), u"set new 1"_s, u"set %1 8"_s.arg(keys[0])} << setKeys;
            QStringList thirds, kept;
            for (int i = 0; i < count; ++i) {
                if (i % 3 == 1) thirds << u"erase "_s + keys[i];
                else kept << keys[i];
            }
            row("removing keeps the others' order") << objectText(keys) << (thirds << u"erase absent"_s) << kept;
            QStringList moved = keys;
            moved.move(1, count - 1);
            row("removed and set again goes last") << objectText(keys) << QStringList{u"erase "_s + keys[1], u"set "_s + keys[1] + u" 9"_s} << moved;
            QStringList most;
            for (int i = 1; i < count - 1; ++i) most << u"erase "_s + keys[i];
            most << u"set back 1"_s << u"copy"_s << u"set "_s + keys[count / 2] + u" 2"_s;
            row("most removed, then added") << objectText(keys) << most << QStringList{keys[0], keys[count - 1], u"back"_s, keys[count / 2]};
            QStringList ends;
            for (int i = 0; i < count / 2; ++i) ends << u"eraseAt 0"_s << u"eraseAt -1"_s;
            row("removed from both ends") << objectText(keys) << ends << keys.mid(count / 2, count % 2);
            QStringList spans = keys;
            spans.remove(count - 2);
            spans.remove(1, count / 2);
            row("removed by place and by span") << objectText(keys) << QStringList{u"eraseAt -2"_s, u"eraseRange 1 %1"_s.arg(count / 2), u"copy"_s} << spans;
            QStringList everything;
            for (const QString& key : keys) everything << u"erase "_s + key;
            everything << u"set again 1"_s;
            row("all removed, then one added") << objectText(keys) << everything << QStringList{u"again"_s};
        }
    }
    void objectOrder() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, script);
        QFETCH(QStringList, expected);
        Json object = parseJson(text);
        Reference reference = Reference::parse(text.begin(), text.end());
        for (const QString& step : script) QCOMPARE(applyStep(object, step), applyStep(reference, step));
        QCOMPARE(keysOf(object), expected);
        QCOMPARE(keysOf(reference), expected);
        QCOMPARE(object.size(), reference.size());
        QCOMPARE(object.dump(), reference.dump());
        QStringList backwards = expected;
        std::reverse(backwards.begin(), backwards.end());
        QCOMPARE(keysBackwards(object), backwards);
        for (const auto& [key, value] : reference.items()) {
            const auto found = object.find(std::string_view(key));
            QVERIFY2(found != object.end() && *found == Json::parse(value.dump()), key.c_str());
            QVERIFY(object.contains(key.c_str()));
        }
        for (const QString& step : script) {
            if (step.startsWith(u"erase ") && !reference.contains(step.mid(6).toStdString())) QVERIFY(!object.contains(step.mid(6).toStdString()));
        }
        QCOMPARE(parseJson(QByteArray::fromStdString(object.dump())), object);
    }

    // Steps at random, among few keys and among many, answer as nlohmann's ordered object answers.
    void randomStepsAnswerAsOrderedJson_data() {
        QTest::addColumn<int>("seed");
        QTest::addColumn<int>("keyCount");
        for (const int keyCount : {6, 40, 2000})
            for (const int seed : {1, 2, 3}) QTest::addRow("%d keys, seed %d", keyCount, seed) << seed << keyCount;
    }
    void randomStepsAnswerAsOrderedJson() {
        QFETCH(int, seed);
        QFETCH(int, keyCount);
        std::mt19937 random(seed);
        const auto below = [&random](std::size_t n) { return n == 0 ? 0 : int(random() % n); };
        Json object = Json::object();
        Reference reference = Reference::object();
        for (int i = 0; i < 6000; ++i) {
            const QString key = u"k%1"_s.arg(below(keyCount));
            const int size = int(reference.size());
            QString step;
            switch (below(8)) {
            case 0: case 1: case 2: step = u"set %1 %2"_s.arg(key).arg(i); break;
            case 3: step = u"erase "_s + key; break;
            case 4: if (size > 0) step = u"eraseAt %1"_s.arg(below(size)); break;
            case 5: if (size > 0) step = u"eraseAt -1"_s; break;
            case 6: if (size > 1) step = u"eraseRange %1 %2"_s.arg(below(size / 2)).arg(below(size / 8)); break;
            default: if (below(40) == 0) step = u"copy"_s;
            }
            if (step.isEmpty()) continue;
            QCOMPARE(applyStep(object, step), applyStep(reference, step));
            QCOMPARE(object.contains(key.toStdString()), reference.contains(key.toStdString()));
            if (i % 500 == 0) QCOMPARE(object.dump(), reference.dump());
        }
        QCOMPARE(object.dump(), reference.dump());
        QCOMPARE(keysBackwards(object), keysBackwards(reference));
    }

    // Objects are equal when they hold the same members in the same order, however they came to.
    void equalityFollowsTheOrder_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QByteArray>("other");
        QTest::addColumn<bool>("isEqual");
        for (const int count : {5, 3000}) {
            const QStringList keys = scrambledKeys(count);
            QStringList reversed = keys;
            std::reverse(reversed.begin(), reversed.end());
            QStringList moved = keys;
            moved.move(0, count - 1);
            QStringList holed = keys;
            holed.remove(3);
            holed.remove(1);
            const QStringList again{u"erase "_s + keys[0], u"set "_s + keys[0] + u" "_s + keys[0].mid(1)};
            const auto row = [count](const char* name) -> QTestData& { return QTest::addRow("%s, %d keys", name, count); };
            row("the same order") << objectText(keys) << QStringList() << objectText(keys) << true;
            row("another order") << objectText(keys) << QStringList() << objectText(reversed) << false;
            row("another value") << objectText(keys) << QStringList{u"set "_s + keys[2] + u" -1"_s} << objectText(keys) << false;
            row("removed and added again, against the first order") << objectText(keys) << again << objectText(keys) << false;
            row("removed and added again, against the new order") << objectText(keys) << again << objectText(moved) << true;
            row("holes left by removing") << objectText(keys) << QStringList{u"erase "_s + keys[1], u"erase "_s + keys[3]} << objectText(holed) << true;
        }
    }
    void equalityFollowsTheOrder() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, script);
        QFETCH(QByteArray, other);
        QFETCH(bool, isEqual);
        Json object = parseJson(text);
        Reference reference = Reference::parse(text.begin(), text.end());
        for (const QString& step : script) {
            applyStep(object, step);
            applyStep(reference, step);
        }
        const Json otherObject = parseJson(other);
        QCOMPARE(object == otherObject, isEqual);
        QCOMPARE(otherObject == object, isEqual);
        QCOMPARE(reference == Reference::parse(other.begin(), other.end()), isEqual);
        QCOMPARE(object == parseJson(QByteArray::fromStdString(object.dump())), true);
    }

    // The index's hash: SipHash-1-3, checked against Python's hash of bytes, which is SipHash-1-3
    // under an all-zero key with PYTHONHASHSEED=0.
    void keyHashIsSipHash13_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint64>("expected");
        QTest::newRow("one byte") << QByteArray("a") << quint64(0x407448d2b89b1813u);
        QTest::newRow("seven bytes") << QByteArray("abcdefg") << quint64(0x6db12aae9070f506u);
        QTest::newRow("one word") << QByteArray("abcdefgh") << quint64(0x3f7b849c0b8e35eau);
        QTest::newRow("words and a tail") << QByteArray("plugin.track.12345.lastPlayed") << quint64(0xbf57a770c5699760u);
    }
    void keyHashIsSipHash13() {
        QFETCH(QByteArray, bytes);
        QFETCH(quint64, expected);
        QCOMPARE(quint64(sipHash13(std::string_view(bytes.constData(), bytes.size()), 0, 0)), expected);
    }

    // Keys made to share the standard library's string hash (a sync peer's list, a settings file)
    // land in the index as any keys do: every probe run short, every key found in its place.
    void chosenKeysSpreadInTheIndex() {
        const std::vector<std::string> keys = keysCollidingInStdHash(5000);
        const std::size_t first = std::hash<std::string_view>{}(keys.front());
        for (const std::string& key : keys) QCOMPARE(std::hash<std::string_view>{}(key), first);
        const Json object = parseJson(QByteArray::fromStdString(objectOfKeys(keys)));
        const auto& members = object.get_ref<const Json::object_t&>();
        QCOMPARE(members.size(), keys.size());
        QVERIFY2(members.longestProbeRun() <= Json::object_t::maxProbeRun, std::to_string(members.longestProbeRun()).c_str());
        std::size_t at = 0;
        for (const auto& [key, value] : members) QCOMPARE(key, keys[at++]);
        for (const std::string& key : keys) QCOMPARE(members.count(key), 1u);
    }

    // A run longer than the bound has the index built again under another salt; keys that collide
    // under every salt still all answer, in order, without a loop.
    void probeRunIsBounded() {
        const std::vector<std::string> keys = plainKeys(2000);
        MapWith<CollidingHash<1>> once;
        for (const std::string& key : keys) once.emplace(key, 1);
        QVERIFY2(once.longestProbeRun() <= decltype(once)::maxProbeRun, std::to_string(once.longestProbeRun()).c_str());
        MapWith<CollidingHash<1000>> always;
        for (const std::string& key : keys) always.emplace(key, 1);
        QCOMPARE(once.size(), keys.size());
        QCOMPARE(always.size(), keys.size());
        std::size_t at = 0;
        for (const auto& [key, value] : always) QCOMPARE(key, keys[at++]);
        for (const std::string& key : keys) {
            QCOMPARE(once.count(key), 1u);
            QCOMPARE(always.count(key), 1u);
        }
        QVERIFY(always.erase(keys[7]) == 1 && always.count(keys[7]) == 0 && always.count(keys[8]) == 1);
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
