#include "id3/id3_words_helpers.h"

QList<WordGroup> wordsOfEveryScript() {
    return {
        {"Latin", {u"Between Worlds"_qs, u"Hello"_qs, u"ABBA"_qs, u"U2"_qs, u"AC/DC"_qs, u"Intro"_qs, u"Ng"_qs, u"Oz"_qs,
                   u"Side B"_qs, u"Xanadu"_qs, u"Roger Subirana"_qs, u"Bohemian Rhapsody"_qs, u"Rock"_qs, u"Jazz"_qs, u"Nirvana"_qs,
                   u"Radiohead"_qs, u"Zombie"_qs, u"Yesterday"_qs, u"Queen"_qs, u"Go"_qs, u"Me"_qs}},
        {"Latin with accents",
         {u"Café"_qs, u"Beyoncé"_qs, u"Mötley Crüe"_qs, u"Sigur Rós"_qs, u"Björk"_qs, u"Façade"_qs, u"Æther"_qs, u"Smørrebrød"_qs,
          u"Łódź"_qs, u"Dvořák"_qs, u"Ștefan Bănică"_qs, u"Güneş"_qs, u"Žižek"_qs, u"Édith Piaf"_qs, u"Déjà vu"_qs, u"Für Elise"_qs,
          u"Señorita"_qs, u"Crème brûlée"_qs, u"Ça plane pour moi"_qs, u"Tiếng Việt"_qs, u"Sơn Tùng"_qs, u"Hồ Chí Minh"_qs,
          u"Ólafur Arnalds"_qs, u"Ñandú"_qs, u"Ärzte"_qs, u"Ünal"_qs, u"Œuvre"_qs}},
        {"Cyrillic", {u"Песня"_qs, u"Кино"_qs, u"Звезда по имени Солнце"_qs, u"Ёлка"_qs, u"Земфира"_qs, u"Україна"_qs, u"Їжак"_qs,
                      u"Ђорђе"_qs, u"Љубав"_qs, u"Беларусь"_qs, u"Ария"_qs, u"ДДТ"_qs, u"Мы"_qs, u"Исполнитель"_qs, u"Альбом"_qs,
                      u"Чайф"_qs, u"Шум"_qs, u"Цой"_qs, u"Хор"_qs, u"Руки Вверх"_qs}},
        {"Greek", {u"Αγάπη"_qs, u"Μίκης Θεοδωράκης"_qs, u"Ελλάδα"_qs, u"Σήμερα"_qs, u"Ωδή"_qs, u"Φως"_qs}},
        {"Arabic", {u"حبيبي"_qs, u"أم كلثوم"_qs, u"فيروز"_qs, u"سلام"_qs, u"موسيقى"_qs, u"عمرو دياب"_qs, u"يا ليل"_qs, u"نور"_qs}},
        {"Hebrew", {u"שלום"_qs, u"אהבה"_qs, u"עומר אדם"_qs, u"ירושלים של זהב"_qs, u"שיר"_qs}},
        {"Devanagari", {u"संगीत"_qs, u"लता मंगेशकर"_qs, u"प्यार"_qs, u"नमस्ते"_qs, u"दिल"_qs, u"गाना"_qs}},
        {"Thai", {u"เพลง"_qs, u"ความรัก"_qs, u"ประเทศไทย"_qs, u"สวัสดี"_qs, u"คิดถึง"_qs}},
        {"Armenian and Georgian", {u"Երգ"_qs, u"Արամ"_qs, u"სიყვარული"_qs, u"სიმღერა"_qs}},
        {"Han, simplified",
         {u"周杰伦"_qs, u"稻香"_qs, u"月亮代表我的心"_qs, u"邓丽君"_qs, u"王菲"_qs, u"红豆"_qs, u"中国"_qs, u"北京欢迎你"_qs,
          u"我爱你"_qs, u"青花瓷"_qs, u"后来"_qs, u"小幸运"_qs, u"光年之外"_qs, u"一人"_qs, u"时代"_qs, u"晴天"_qs, u"七里香"_qs,
          u"陈奕迅"_qs, u"十年"_qs, u"张学友"_qs, u"吻别"_qs, u"林俊杰"_qs, u"江南"_qs, u"演员"_qs, u"刀郎"_qs, u"最炫民族风"_qs}},
        {"Han, traditional",
         {u"周杰倫"_qs, u"鄧麗君"_qs, u"愛"_qs, u"東京"_qs, u"演歌"_qs, u"時代"_qs, u"張學友"_qs, u"陳奕迅"_qs, u"夜來香"_qs,
          u"甜蜜蜜"_qs, u"臺灣"_qs, u"五月天"_qs, u"倔強"_qs, u"後來"_qs, u"愛情萬歲"_qs, u"一青窈"_qs, u"最高"_qs}},
        {"Japanese",
         {u"最後の歌"_qs, u"中島みゆき"_qs, u"さくら"_qs, u"ありがとう"_qs, u"東京ラブストーリー"_qs, u"宇多田ヒカル"_qs,
          u"ファースト・ラヴ"_qs, u"花火"_qs, u"君の名は"_qs, u"恋"_qs, u"夜に駆ける"_qs, u"アイドル"_qs, u"米津玄師"_qs, u"レモン"_qs,
          u"千と千尋の神隠し"_qs, u"いつも何度でも"_qs, u"残酷な天使のテーゼ"_qs, u"上を向いて歩こう"_qs, u"ドラゴンボール"_qs,
          u"ハナミズキ"_qs, u"もののけ姫"_qs, u"ルージュの伝言"_qs, u"荒井由実"_qs, u"坂本龍一"_qs, u"戦場のメリークリスマス"_qs,
          u"「さくら」"_qs, u"『君の名は』"_qs, u"ｻｸﾗ"_qs}},
        {"Hangul", {u"사랑"_qs, u"가수"_qs, u"방탄소년단"_qs, u"아이유"_qs, u"좋은 날"_qs, u"강남스타일"_qs, u"빅뱅"_qs, u"소녀시대"_qs,
                    u"다시 만난 세계"_qs, u"블랙핑크"_qs, u"뚜두뚜두"_qs, u"봄날"_qs, u"한국어"_qs, u"아리랑"_qs, u"트와이스"_qs,
                    u"빨간 맛"_qs, u"글"_qs, u"노래"_qs}},
        {"emoji and music signs",
         {u"🎵"_qs, u"🎶"_qs, u"🎸"_qs, u"❤️"_qs, u"🔥"_qs, u"😀"_qs, u"🎵 Music"_qs, u"Love 💕"_qs, u"♫♪"_qs, u"𝄞"_qs,
          u"𝄞 Bach"_qs, u"♩ ♪ ♫ ♬"_qs, u"★彡"_qs, u"✓ Done"_qs, u"👨‍👩‍👧"_qs, u"🇯🇵"_qs, u"Party 🎉🎉"_qs, u"🎧 Mix"_qs,
          u"🫨"_qs}}, // newer than the Unicode data of Qt 6.4
        {"currency", {u"€5"_qs, u"5€"_qs, u"€ 10"_qs, u"£20"_qs, u"¥1000"_qs, u"$100"_qs, u"100 ₽"_qs, u"₩1000"_qs, u"₹ 500"_qs,
                      u"100 €"_qs, u"€100"_qs, u"¢50"_qs}},
        {"mixed",
         {u"最高 Vol. 1"_qs, u"一人 2"_qs, u"Rock 글"_qs, u"東京 2020"_qs, u"Love ♥ Story"_qs, u"사랑♥"_qs, u"さくら♪"_qs,
          u"K-POP 최고"_qs, u"AKB48"_qs, u"Ｊ-ＰＯＰ"_qs, u"BTS 가수"_qs, u"Pt. 2 – Reprise"_qs, u"“Quoted”"_qs, u"Don’t Stop"_qs,
          u"Live…"_qs, u"100%"_qs, u"№ 9"_qs, u"(Remix)"_qs, u"[Live]"_qs, u"Track #1"_qs, u"Opus 1 · No. 2"_qs, u"Ⅻ Ⅰ"_qs,
          u"①②"_qs, u"Café ☕"_qs, u"Москва 2024"_qs, u"Ё-моё!"_qs, u"Ελλάδα 2004"_qs, u"رقم 1"_qs, u"ラブ♥"_qs, u"Tokyo 東京"_qs,
          u"陈奕迅 Eason"_qs, u"夜曲 (Live)"_qs, u"Ｍｒ．Ｃｈｉｌｄｒｅｎ"_qs, u"→ Next"_qs, u"5 × 5"_qs}},
        // Words whose other reading holds archaic jamo, a space of typesetting or a Latin letter and
        // digit where the ideographic space stood, and signs the other way a letter of a rare script.
        {"spaces and signs of CJK text",
         {u"爱情"_qs, u"爱人"_qs, u"一 人"_qs, u"一　人"_qs, u"一　番"_qs, u"刀　剣"_qs, u"가　수"_qs, u"★★★"_qs, u"™"_qs, u"…"_qs}},
        // Words whose other reading is as plausible by all but one kind of evidence.
        {"told by one sign",
         {u"一退"_qs,   // the other reading, "N" and a control, holds a code point no text holds
          u"ai를"_qs,   // the other reading is ideographs of a zero low byte (愀椀)
          u"하기"_qs, u"もし"_qs, u"մրտ"_qs, // neighbours of one script, or one block: the other reading's do not meet
          u"수정"_qs,   // the other reading is letters of a script few write in (Canadian syllabics)
          u"2°"_qs}},   // the readings tie, and the one of Latin-1 wins
    };
}
