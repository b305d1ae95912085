/*
 * Checks the English and Russian text tables by looking texts up by field name. The list from
 * Lang::fieldNames() is pinned first, because the later comparisons of the two tables walk it and
 * would miss a field absent from it. Fixed rows then hold chosen texts to their exact spelling,
 * and the tables are compared with each other for form. The last tests cover lookup, placeholder
 * filling and the process-wide current table, which is the one piece of state changed here and is
 * put back to English at the end.
 */
#include "logic/lang/EnLang.h"
#include "logic/lang/Lang.h"
#include "logic/lang/RuLang.h"

#include <QSet>
#include <QTest>

class TestLang : public QObject {
    Q_OBJECT

    const EnLang en;
    const RuLang ru;

private Q_SLOTS:
    void fieldsAreInTableOrder() {
        const QStringList& names = Lang::fieldNames();
        QCOMPARE(names.size(), 222);
        // A set drops duplicates, so an equal size proves that no name occurs twice. Adding or
        // removing a field means changing both numbers.
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 222);
        QCOMPARE(names.mid(0, 4), (QStringList{QStringLiteral("name"), QStringLiteral("code"), QStringLiteral("Settings"),
                                               QStringLiteral("Appearance")}));
        // Being neighbours also proves that both names exist: indexOf gives -1 for a missing name,
        // so a missing first name yields 0, the place of "name", and a missing second one yields
        // -1, which no index plus one can equal.
        QCOMPARE(names.indexOf(QStringLiteral("kb__toggle_playback")) + 1, names.indexOf(QStringLiteral("kb__play_prev")));
        QCOMPARE(names.indexOf(QStringLiteral("kb__next_suggestion")) + 1, names.indexOf(QStringLiteral("Color_Palettes")));
        QCOMPARE(names.mid(names.size() - 2), (QStringList{QStringLiteral("eq__Soft_rock"), QStringLiteral("eq__Techno")}));
    }

    void englishKeepsItsExactTexts_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::newRow("name") << "name" << "english";
        QTest::newRow("code") << "code" << "en";
        QTest::newRow("typo in Description") << "Description" << "Descrtiption";
        QTest::newRow("typo in occured") << "Error_occurred_while_deleting_plugin" << "Error occured while deleting the plugin";
        QTest::newRow("field typo, text right") << "Undefind_error" << "Undefined error";
        QTest::newRow("possessive") << "Partners" << "Partner's";
        // The lookup returns the raw template; the braces stay until Lang::fill puts a value in.
        QTest::newRow("template") << "phrase__file_already_exists" << "The file {} already exists";
        QTest::newRow("quotes and line break")
            << "phrase__no_music_in_folder"
            << "There are no music files in the \"{}\" folder.\nPlease add music to this folder or select a different folder in the Settings.";
        QTest::newRow("tremble") << "eq__Enhanced_bass_and_tremble" << "Enhanced bass and tremble";
        QTest::newRow("key binding") << "kb__show_current_item_dialog" << "Show current element dialog";
        QTest::newRow("disclaimer start")
            << "phrase__disclaimer_terms_1" << "By using the default plugin server (https://plugins.corvane.app), you agree to its";
        QTest::newRow("terms link") << "link__Terms_of_Service" << "https://plugins.corvane.app/terms-of-service/";
        QTest::newRow("privacy link") << "link__Privacy_Policy" << "https://plugins.corvane.app/privacy-policy/";
    }
    void englishKeepsItsExactTexts() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        // The whole string is compared, so a corrected spelling or a lost space in the table fails
        // here until the row is changed too.
        QCOMPARE(en.byField(field), text);
    }

    void russianFixedRows_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::newRow("name") << "name" << "russian";
        QTest::newRow("code") << "code" << "ru";
        QTest::newRow("Ok") << "Ok" << "Ok";
        QTest::newRow("Url") << "Url" << "Url";
        QTest::newRow("file exists") << "phrase__file_already_exists" << "Файл {} уже существует";
        QTest::newRow("no music")
            << "phrase__no_music_in_folder"
            << "В папке \"{}\" нет музыкальных файлов.\nПожалуйста, добавьте музыку в эту папку или выберите другую папку в Настройках.";
        QTest::newRow("songs") << "songs" << "композиций";
        QTest::newRow("downloads") << "Downloads__genetive" << "Загрузок";
        QTest::newRow("plugins") << "plugins__genetive" << "плагинов";
        QTest::newRow("disclaimer start")
            << "phrase__disclaimer_terms_1" << "Используя сервер плагинов по умолчанию (https://plugins.corvane.app), вы соглашаетесь с его";
        QTest::newRow("terms") << "Terms_of_Service__ablative" << "Условиями использования";
        // The spaces on both sides belong to the text, and tablesAgree requires the English text
        // to have them as well.
        QTest::newRow("and") << "phrase__disclaimer_terms_2" << " и ";
        QTest::newRow("privacy") << "Privacy_Policy__ablative" << "Политикой конфиденциальности";
        QTest::newRow("terms link") << "link__Terms_of_Service" << "https://plugins.corvane.app/terms-of-service_ru/";
        QTest::newRow("privacy link") << "link__Privacy_Policy" << "https://plugins.corvane.app/privacy-policy_ru/";
    }
    void russianFixedRows() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QCOMPARE(ru.byField(field), text);
    }

    // Every text exists in both tables with the same placeholders and line breaks.
    void tablesAgree_data() {
        QTest::addColumn<QString>("field");
        // One row per field lets a failure name the field and leaves the other fields to be
        // tested.
        for (const QString& field : Lang::fieldNames()) QTest::newRow(qPrintable(field)) << field;
    }
    void tablesAgree() {
        QFETCH(QString, field);
        const QString english = en.byField(field);
        const QString russian = ru.byField(field);
        // An unknown name gives a null string, which also counts as empty, so a failed lookup
        // stops here and does not pass the comparisons below as 0 against 0.
        QVERIFY(!english.isEmpty());
        QVERIFY(!russian.isEmpty());
        QCOMPARE(russian.count(QStringLiteral("{}")), english.count(QStringLiteral("{}")));
        QCOMPARE(russian.count(QLatin1Char('\n')), english.count(QLatin1Char('\n')));
        // Compares two yes-or-no answers: one leading space against two would still pass.
        QCOMPARE(russian.startsWith(QLatin1Char(' ')), english.startsWith(QLatin1Char(' ')));
        QCOMPARE(russian.endsWith(QLatin1Char(' ')), english.endsWith(QLatin1Char(' ')));
    }

    void russianIsTranslated() {
        int same = 0;
        for (const QString& field : Lang::fieldNames())
            if (en.byField(field) == ru.byField(field)) ++same;
        // A new text that is the same in both languages raises the count to 3 and fails, without
        // saying which field it was.
        QCOMPARE(same, 2); // "Ok" and "Url" stay English
    }

    void fieldAccessMatchesLookup() {
        QCOMPARE(en.kb__back, QStringLiteral("Back"));
        QCOMPARE(ru.byField(QStringLiteral("kb__back")), ru.kb__back);
        QCOMPARE(en.byField(QStringLiteral("eq__Rock")), en.eq__Rock);
        // isNull is stricter than isEmpty: a miss must be distinguishable from a text that is
        // present but empty.
        QVERIFY(en.byField(QStringLiteral("kb__no_such_action")).isNull());
        QVERIFY(en.byField(QString()).isNull());
    }

    void fillReplacesOnlyTheFirstPlaceholder() {
        // The value itself contains a placeholder, which must survive: inserted text is not filled
        // again.
        const QString filled = Lang::fill(en.phrase__no_music_in_folder, QStringLiteral("/music/{}"));
        QVERIFY(filled.startsWith(QStringLiteral("There are no music files in the \"/music/{}\" folder.\n")));
        QCOMPARE(Lang::fill(QStringLiteral("{} and {}"), QStringLiteral("a")), QStringLiteral("a and {}"));
        QCOMPARE(Lang::fill(QStringLiteral("none"), QStringLiteral("a")), QStringLiteral("none"));
    }

    void currentTableStartsEnglishAndCanBeReplaced() {
        // Holds only while nothing earlier in the process has set another table.
        QCOMPARE(lang().code, QStringLiteral("en"));
        const std::shared_ptr<const Lang> english = currentLang();
        setCurrentLang(std::make_shared<const RuLang>());
        QCOMPARE(lang().code, QStringLiteral("ru"));
        QCOMPARE(lang().name, QStringLiteral("russian"));
        QCOMPARE(english->Settings, QStringLiteral("Settings")); // a held table stays valid
        // Null leaves the current table in place, so lang() still has a table to refer to.
        setCurrentLang(nullptr);
        QCOMPARE(lang().code, QStringLiteral("ru"));
        setCurrentLang(english);
        QCOMPARE(lang().Settings, QStringLiteral("Settings"));
    }
};

// Runs without an application object, so the tables and lookups have to work without one.
QTEST_APPLESS_MAIN(TestLang)
#include "tst_lang.moc"
