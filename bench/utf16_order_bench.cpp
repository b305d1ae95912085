// How UTF-16 text without a byte-order mark reads, over a family of tags as taggers write them: each
// text of many scripts and kinds, in both byte orders, in ID3v2.2, v2.3 and v2.4, alone in its tag,
// beside an artist of its own script, and beside a Latin artist and a year (the same order for the
// whole tag, as one program writes it). Every field read is compared with the text written.
//
//   utf16_order_bench [out.tsv]   one line per field (right or wrong) goes to out.tsv, for
//                                 comparing two builds with `join`/`diff`
//
// The counts go to stderr.
#include "id3/id3_words_helpers.h"
#include "logic/ID3/ID3TagsV2.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {

// Works on UTF-16 code units, not characters: a character outside the basic plane gives its two
// surrogates in their usual order, and only the bytes inside each unit change places. No
// byte-order mark is put in front, as its absence is what the benchmark is about. "A" (U+0041)
// becomes 00 41 big-endian and 41 00 little-endian.
QByteArray unitsOf(const QString& text, bool isBigEndian) {
    QByteArray out;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        out += isBigEndian ? char(u >> 8) : char(u & 0xFF);
        out += isBigEndian ? char(u & 0xFF) : char(u >> 8);
    }
    return out;
}

// Keeps the lowest `width` bytes, the most significant first, and drops any bits above them: 300
// at width 3 gives 00 01 2C.
QByteArray bigEndian32(quint32 v, int width) {
    QByteArray out;
    for (int i = width - 1; i >= 0; --i) out += char(v >> (8 * i));
    return out;
}

// Seven bits to a byte with the top bit clear, filled from the last byte backwards: 300 is 2 * 128
// + 44, so it gives 00 00 02 2C. Four such bytes hold 28 bits; anything higher is lost.
QByteArray syncSafe(quint32 v) {
    QByteArray out(4, '\0');
    for (int i = 3; i >= 0; --i, v >>= 7) out[i] = char(v & 0x7F);
    return out;
}

// A frame of `version` (2, 3 or 4) named by its v2.3/v2.4 id.
QByteArray frame(int version, const QByteArray& id, const QByteArray& body) {
    // A v2.2 frame header is six bytes, a three-letter id and a three-byte size, with no flags. An
    // id missing from the table would come back empty and leave the frame without a name, so a new
    // kind of frame needs its entry here.
    if (version == 2) {
        static const QHash<QByteArray, QByteArray> ids22{{"TIT2", "TT2"}, {"TPE1", "TP1"}, {"TALB", "TAL"}, {"TYER", "TYE"}};
        return ids22.value(id) + bigEndian32(quint32(body.size()), 3) + body;
    }
    // ID3v2.4 replaced TYER with TDRC; the other ids used here are the same in both versions.
    const QByteArray realId = version == 4 && id == "TYER" ? QByteArray("TDRC") : id;
    // The size is sync-safe in v2.4 and plain big-endian in v2.3. The two agree up to 127 bytes
    // and part from there: 128 is 00 00 01 00 in one and 00 00 00 80 in the other. The two zero
    // bytes are the frame's flags.
    return realId + (version == 4 ? syncSafe(quint32(body.size())) : bigEndian32(quint32(body.size()), 4)) + QByteArray(2, '\0') + body;
}

// The version goes in as a byte value, not a digit, followed by a zero revision and zero flags.
// The tag's own size is sync-safe in all three versions and leaves out this ten-byte header.
QByteArray tag(int version, const QByteArray& frames) {
    return QByteArray("ID3") + char(version) + QByteArray(2, '\0') + syncSafe(quint32(frames.size())) + frames;
}

struct Counts {
    int right = 0, wrong = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Without an argument the file has no name and is never opened, which the loop below tests
    // before it writes a line.
    QFile out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
    if (argc > 1 && !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", argv[1]);

    QList<WordGroup> groups = wordsOfEveryScript();
    // Texts the reader's own tests never used: words with spaces of CJK text, single characters and
    // repeated signs, titles of every script as stores and taggers list them.
    groups += WordGroup{"more Han",
                        {u"爱情"_qs, u"爱人"_qs, u"一 人"_qs, u"一　人"_qs, u"一　番"_qs, u"刀　剣"_qs, u"爱的代价"_qs, u"情人"_qs,
                         u"人生"_qs, u"童话"_qs, u"孤勇者"_qs, u"起风了"_qs, u"平凡之路"_qs, u"海阔天空"_qs, u"光辉岁月"_qs,
                         u"水调歌头"_qs, u"但愿人长久"_qs, u"千千阙歌"_qs, u"富士山下"_qs, u"爱你一万年"_qs, u"大海"_qs,
                         u"小城故事"_qs, u"成都"_qs, u"南山南"_qs, u"告白气球"_qs, u"说好不哭"_qs, u"东风破"_qs, u"菊花台"_qs,
                         u"老男孩"_qs, u"朋友"_qs, u"同桌的你"_qs, u"天空之城"_qs, u"夜空中最亮的星"_qs, u"李荣浩"_qs,
                         u"毛不易"_qs, u"薛之谦"_qs, u"蔡依林"_qs, u"孙燕姿"_qs, u"梁静茹"_qs, u"那英"_qs, u"李宗盛"_qs,
                         u"罗大佑"_qs, u"崔健"_qs, u"黑豹乐队"_qs, u"中国　好声音"_qs, u"第一 章"_qs, u"人 间"_qs}};
    // The wide space in some of these is U+3000; with its bytes swapped it reads as U+0030, the
    // digit 0.
    groups += WordGroup{"more Japanese",
                        {u"夜　曲"_qs, u"桜　坂"_qs, u"世界に一つだけの花"_qs, u"涙そうそう"_qs, u"川の流れのように"_qs,
                         u"糸"_qs, u"丸の内サディスティック"_qs, u"椎名林檎"_qs, u"スピッツ"_qs, u"ロビンソン"_qs, u"チェリー"_qs,
                         u"嵐"_qs, u"安室奈美恵"_qs, u"浜崎あゆみ"_qs, u"サザンオールスターズ"_qs, u"いとしのエリー"_qs,
                         u"星野源"_qs, u"恋　ダンス"_qs, u"ＹＯＡＳＯＢＩ"_qs, u"あいみょん"_qs, u"マリーゴールド"_qs,
                         u"第２楽章"_qs, u"Ｎｏ．５"_qs, u"～序曲～"_qs, u"【公式】"_qs, u"ｶﾗｵｹ"_qs}};
    groups += WordGroup{"more Hangul",
                        {u"가　수"_qs, u"사랑　노래"_qs, u"봄"_qs, u"꽃"_qs, u"별"_qs, u"밤"_qs, u"눈"_qs, u"너"_qs, u"비"_qs,
                         u"벚꽃 엔딩"_qs, u"밤편지"_qs, u"너의 의미"_qs, u"이소라"_qs, u"김광석"_qs, u"서른 즈음에"_qs,
                         u"거리에서"_qs, u"조용필"_qs, u"단발머리"_qs, u"신해철"_qs, u"그대에게"_qs, u"넥스트"_qs, u"에픽하이"_qs,
                         u"우산"_qs, u"윤종신"_qs, u"좋니"_qs, u"성시경"_qs, u"거리의 시인들"_qs, u"2집"_qs, u"1위"_qs,
                         u"ㅋㅋㅋ"_qs, u"응답하라 1988"_qs, u"여름 안에서"_qs, u"듀스"_qs, u"서태지와 아이들"_qs, u"난 알아요"_qs}};
    // Many of these are a single unit, so alone in a tag they say little about their byte order:
    // "1" written little-endian is 31 00, which is U+3100 when read the other way.
    groups += WordGroup{"more signs",
                        {u"€"_qs, u"★"_qs, u"★★★"_qs, u"♪"_qs, u"♥"_qs, u"©"_qs, u"™"_qs, u"°"_qs, u"…"_qs, u"♪♪"_qs,
                         u"☆☆"_qs, u"♥♥♥"_qs, u"✿"_qs, u"→"_qs, u"±"_qs, u"1"_qs, u"12"_qs, u"2019"_qs, u"1999"_qs, u"07"_qs,
                         u"3/12"_qs, u"A"_qs, u"Z"_qs, u"é"_qs, u"Ω"_qs, u"Ж"_qs, u"ß"_qs, u"&"_qs, u"?"_qs, u"!!!"_qs}};
    groups += WordGroup{"more Latin",
                        {u"Night Train"_qs, u"The Beatles"_qs, u"Let It Be"_qs, u"Abbey Road"_qs, u"Daft Punk"_qs, u"One More Time"_qs,
                         u"Pink Floyd"_qs, u"Wish You Were Here"_qs, u"Stromae"_qs, u"Alors on danse"_qs, u"Mylène Farmer"_qs,
                         u"Rammstein"_qs, u"Du hast"_qs, u"Måneskin"_qs, u"Zitti e buoni"_qs, u"Rosalía"_qs, u"Malamente"_qs,
                         u"João Gilberto"_qs, u"Garota de Ipanema"_qs, u"Dvořákova"_qs, u"Sıla"_qs, u"Tarkan"_qs, u"Şımarık"_qs}};
    groups += WordGroup{"more scripts",
                        {u"Владимир Высоцкий"_qs, u"Кукушка"_qs, u"Група крові"_qs, u"Океан Ельзи"_qs, u"Εν Λευκώ"_qs,
                         u"Χάρις Αλεξίου"_qs, u"نانسي عجرم"_qs, u"آه ونص"_qs, u"محمد عبده"_qs, u"ماجدة الرومي"_qs,
                         u"گوگوش"_qs, u"הדג נחש"_qs, u"אייל גולן"_qs, u"ए आर रहमान"_qs, u"जय हो"_qs, u"তুমি"_qs, u"ਪੰਜਾਬੀ"_qs,
                         u"தமிழ்"_qs, u"ಕನ್ನಡ"_qs, u"ไม่เคย"_qs, u"ບົດເພງ"_qs, u"ሙዚቃ"_qs, u"Հայաստան"_qs, u"ქართული"_qs,
                         u"Việt Nam"_qs, u"Mỹ Tâm"_qs}};

    const QString latinArtists[] = {u"The Band"_qs, u"DJ Shadow"_qs, u"Various Artists"_qs, u"Orchestra"_qs};
    const QString years[] = {u"2019"_qs, u"1988"_qs, u"2004"_qs};
    QMap<QString, Counts> byKind; // "frames/field"
    Counts all;
    int files = 0;
    QElapsedTimer timer;
    // Spans the whole loop, so the time printed also covers building the tags and writing the
    // lines of out.tsv.
    timer.start();
    for (const WordGroup& group : groups) {
        for (qsizetype i = 0; i < group.words.size(); ++i) {
            const QString& word = group.words[i];
            // The next word of the group, the last one taking the first.
            const QString& sibling = group.words[(i + 1) % group.words.size()];
            for (const bool isBigEndian : {false, true}) {
                for (int version = 2; version <= 4; ++version) {
                    // Encoding byte 1 announces UTF-16 with a byte-order mark, yet none follows.
                    // The two-byte terminator is there when i + version is odd: an even word has
                    // it in v2.3 only, an odd one in v2.2 and v2.4, the same in both byte orders.
                    const auto body = [&](const QString& text) { return '\x01' + unitsOf(text, isBigEndian) + ((i + version) % 2 ? QByteArray(2, '\0') : QByteArray()); };
                    struct Tag {
                        const char* kind;
                        QList<std::pair<QByteArray, QString>> frames; // the last of a kind is only evidence
                        // How many leading frames are compared. The check takes frame 0 as the
                        // title and any other as the artist, so the frames must keep that order
                        // and this must not exceed 2.
                        int checked;
                    };
                    // The divisors are the lengths of the two arrays above and must change with
                    // them.
                    const QString latin = latinArtists[i % 4], year = years[i % 3];
                    // Three tags with five checked fields, in two byte orders and three versions:
                    // 18 tags and 30 fields for each word.
                    const Tag tags[] = {
                        {"alone", {{"TIT2", word}}, 1},
                        {"with its own artist", {{"TIT2", word}, {"TPE1", sibling}}, 2},
                        {"with a Latin artist and a year", {{"TIT2", word}, {"TPE1", latin}, {"TYER", year}}, 2},
                    };
                    for (const Tag& t : tags) {
                        QByteArray frames;
                        for (const auto& [id, text] : t.frames) frames += frame(version, id, body(text));
                        const Tags read = ID3TagsV2::fromBytes(tag(version, frames)).getTags();
                        ++files;
                        for (int f = 0; f < t.checked; ++f) {
                            // A field the reader left unset turns into "(none)", so it is
                            // compared, and listed in out.tsv, like any other text.
                            const QString got = (f == 0 ? read.title : read.artist).value_or(u"(none)"_qs);
                            const bool isRight = got == t.frames[f].second;
                            Counts& counts = byKind[QString::fromLatin1(t.kind) + (f == 0 ? u": title"_qs : u": artist"_qs)];
                            (isRight ? counts.right : counts.wrong)++;
                            (isRight ? all.right : all.wrong)++;
                            if (out.isOpen()) {
                                // The columns before the last depend on the input alone, so the
                                // lines of two builds pair up and differ only in the text read.
                                // Right or wrong has no column of its own: it is whether the third
                                // equals the last.
                                const QString line = QStringList{QString::fromLatin1(group.kind), t.frames[0].second, t.frames[f].second,
                                                                 QString::fromLatin1(isBigEndian ? "BE" : "LE"), QString::number(version),
                                                                 QString::fromLatin1(t.kind), QString::number(f), got}
                                                         .join(u'\t');
                                out.write(line.toUtf8() + '\n');
                            }
                        }
                    }
                }
            }
        }
    }
    std::fprintf(stderr, "%d tags, %d fields read in %.1f ms: %d right, %d wrong\n", files, all.right + all.wrong,
                 double(timer.nsecsElapsed()) / 1e6, all.right, all.wrong);
    for (auto it = byKind.cbegin(); it != byKind.cend(); ++it)
        std::fprintf(stderr, "  %-40s %6d right %6d wrong\n", qPrintable(it.key()), it->right, it->wrong);
    // Wrong readings are a result, not a failure, so the exit code does not reflect them.
    return 0;
}
