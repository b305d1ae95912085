/*
 * Checks how enum values turn into names and back, in log text and in JSON as well. The helpers
 * walk a whole enum by position, so the data rows hold finished text and flags, and the test
 * bodies compare plain values without knowing the enum's type. Two families of lookup are held
 * against each other: one throws AppException with a fixed wording for an unknown name, the other
 * answers an empty optional. Spelling, case and position are compared exactly, so renaming or
 * reordering a value fails here.
 */
#include "logic/Exception.h"
#include "logic/enums.h"

#include <QTest>

#include <functional>

namespace {

// Casts each position from 0 to enumCount - 1 to E, so it relies on values numbered from 0 without
// gaps. For RepeatState the result is norepeat,repeatOne,repeatAll.
template <class E> QString allNames() {
    QStringList names;
    for (int i = 0; i < enumCount<E>(); ++i) names.append(enumName(E(i)));
    return names.join(QLatin1Char(','));
}

// Sends each value through its name and back by both the optional and the throwing lookup. Two
// values sharing one name would fail too, because a lookup can give back just one of them.
template <class E> bool roundTrips() {
    for (int i = 0; i < enumCount<E>(); ++i) {
        if (tryEnumByName<E>(enumName(E(i))) != E(i) || enumByName<E>(enumName(E(i))) != E(i)) return false;
    }
    return true;
}

// Catches AppException alone; another exception type passes through to the caller. A lookup that
// succeeds yields "no failure", which then shows up as a mismatch in the compared text.
QString failureText(const std::function<void()>& lookup) {
    try {
        lookup();
    } catch (const AppException& e) {
        return e.text();
    }
    return QStringLiteral("no failure");
}

} // namespace

class TestEnums : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The position of a value is part of the contract where code compares by order; names are
    // what plugins, settings and files exchange.
    void namesInOrder_data() {
        QTest::addColumn<QString>("names");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("roundTrip");
        // The template calls run while the table is built, because a test body that fetches its
        // row at run time could not choose the type E.
        QTest::newRow("PlayState") << allNames<PlayState>() << "playing,pause,idle,notReady,loading,endOfQueue" << roundTrips<PlayState>();
        QTest::newRow("RepeatState") << allNames<RepeatState>() << "norepeat,repeatOne,repeatAll" << roundTrips<RepeatState>();
        QTest::newRow("NavType") << allNames<NavType>() << "tabs,searchTabs,none" << roundTrips<NavType>();
        QTest::newRow("Pages") << allNames<Pages>() << "settings,appearance,sync,plugins,source" << roundTrips<Pages>();
        // "none" is also a NavType name. Names need to be unique within one enum, not across them,
        // since a lookup is told its enum.
        QTest::newRow("NetworkError") << allNames<NetworkError>() << "none,noIp,networkUnreachable,badActivation"
                                      << roundTrips<NetworkError>();
        QTest::newRow("SyncNotify") << allNames<SyncNotify>() << "start,finish,setText,setProgress,addError" << roundTrips<SyncNotify>();
        QTest::newRow("KeyEventType") << allNames<KeyEventType>() << "down,up,repeat" << roundTrips<KeyEventType>();
        QTest::newRow("ListType") << allNames<ListType>() << "tracklist,grouplist" << roundTrips<ListType>();
        QTest::newRow("DownloadType") << allNames<DownloadType>() << "play,download" << roundTrips<DownloadType>();
        QTest::newRow("AmbientMode") << allNames<AmbientMode>() << "off,playback,all" << roundTrips<AmbientMode>();
        // Neighbouring literals are joined into one, so each piece but the last must end with its
        // comma.
        QTest::newRow("IconName") << allNames<IconName>()
                                  << "plus,chevron_right,clear,playlist,trash_can,artist,minus,remove,download,shuffle,house,"
                                     "vinyl_record,pencil,music_note,music_notes,heart,thumbs_up,thumbs_down,"
                                     "dots_three_vertical,dots_three_horizontal"
                                  << roundTrips<IconName>();
        QTest::newRow("KeyboardAction")
            << allNames<KeyboardAction>()
            << "toggle_playback,play_prev,play_next,shuffle,toggle_repeat,show_current_item_dialog,choose,focus_up,"
               "focus_down,to_bottom,to_top,focus_left_pane,focus_right_pane,to_prev_tab,to_next_tab,back,"
               "show_item_dialog,focus_search,unfocus,prev_suggestion,next_suggestion"
            << roundTrips<KeyboardAction>();
        QTest::newRow("SortBy") << allNames<SortBy>() << "titleAsc,titleDesc,durationAsc,durationDesc" << roundTrips<SortBy>();
        QTest::newRow("OpenDegree") << allNames<OpenDegree>() << "closed,middle,opened" << roundTrips<OpenDegree>();
        QTest::newRow("PageDescrType") << allNames<PageDescrType>() << "music,controls,webView" << roundTrips<PageDescrType>();
    }
    void namesInOrder() {
        QFETCH(QString, names);
        QFETCH(QString, expected);
        QFETCH(bool, roundTrip);
        // One comparison covers count, order and spelling: a value appended to the enum makes the
        // joined text longer and fails as well.
        QCOMPARE(names, expected);
        QVERIFY(roundTrip);
    }

    void positionsCompare() {
        QVERIFY(PlayState::playing < PlayState::endOfQueue);
        // Third of down, up, repeat, counted from 0.
        QCOMPARE(int(KeyEventType::repeat), 2);
        QCOMPARE(int(NavType::none), 2);
    }

    // The lookups already fail here, while the rows are built; the test body compares caught text.
    // The wording depends on the lookup: icons say "icon name", list types say "type name", the
    // others just "name".
    void failureTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("PlayState, case counts")
            << failureText([] { playStateFromString(QStringLiteral("Playing")); }) << "Wrong name \"Playing\"";
        QTest::newRow("DownloadType") << failureText([] { downloadTypeFromString(QStringLiteral("stream")); })
                                      << "Wrong name \"stream\"";
        QTest::newRow("AmbientMode") << failureText([] { ambientModeFromJson(QStringLiteral("")); }) << "Wrong name \"\"";
        QTest::newRow("IconName") << failureText([] { toIconName(QStringLiteral("star")); }) << "Wrong icon name \"star\"";
        // Text that is present but unknown still throws here; the null answer is kept for a
        // missing name, as lookups() shows.
        QTest::newRow("IconName or null") << failureText([] { toIconNameOrNull(QStringLiteral("star")); })
                                          << "Wrong icon name \"star\"";
        QTest::newRow("ListType") << failureText([] { toListType(QStringLiteral("Tracklist")); })
                                  << "Wrong type name \"Tracklist\"";
        QTest::newRow("KeyboardAction") << failureText([] { enumByName<KeyboardAction>(QStringLiteral("jump")); })
                                        << "Wrong name \"jump\"";
    }
    void failureTexts() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }

    void lookups() {
        QCOMPARE(playStateFromString(QStringLiteral("playing")), PlayState::playing);
        QCOMPARE(downloadTypeFromString(QStringLiteral("download")), DownloadType::download);
        QCOMPARE(ambientModeFromJson(QStringLiteral("all")), AmbientMode::all);
        QCOMPARE(toIconName(QStringLiteral("heart")), IconName::heart);
        QCOMPARE(toListType(QStringLiteral("grouplist")), ListType::grouplist);
        // No name in gives no icon out, without an exception.
        QCOMPARE(toIconNameOrNull(std::nullopt), std::nullopt);
        QCOMPARE(toIconNameOrNull(QStringLiteral("house")), IconName::house);
    }

    // For outside text: answers none, never throws.
    void nonThrowingLookups() {
        // Differs from the valid name in one capital letter. The throwing lookup rejects the same
        // text in failureTexts_data.
        QCOMPARE(tryPlayStateFromString(QStringLiteral("Playing")), std::nullopt);
        QCOMPARE(tryDownloadTypeFromString(QStringLiteral("")), std::nullopt);
        QCOMPARE(tryAmbientModeFromJson(QStringLiteral("ALL")), std::nullopt);
        QCOMPARE(tryToIconName(QStringLiteral("star")), std::nullopt);
        QCOMPARE(tryToListType(QStringLiteral("list")), std::nullopt);
        QCOMPARE(tryEnumByName<KeyboardAction>(QStringLiteral("back")), KeyboardAction::back);
        QCOMPARE(tryPlayStateFromString(QStringLiteral("pause")), PlayState::pause);
    }

    // The log form puts the type name and a dot before the value's name, so it is not a text that
    // the name lookups take back.
    void logForm() {
        QCOMPARE(enumToString(PlayState::playing), QStringLiteral("PlayState.playing"));
        QCOMPARE(enumToString(PageDescrType::webView), QStringLiteral("PageDescrType.webView"));
    }

    void ambientModeAsJson() {
        // The enum converts to Json implicitly and is written as its name in quotes, not as its
        // number.
        const Json json = AmbientMode::playback;
        QCOMPARE(QString::fromStdString(json.dump()), QStringLiteral("\"playback\""));
        QCOMPARE(Json("off").get<AmbientMode>(), AmbientMode::off);
        QCOMPARE(failureText([] { (void)Json("Off").get<AmbientMode>(); }), QStringLiteral("Wrong name \"Off\""));
        // 2 is the position of "all", yet a number is not read as a position: its JSON text is
        // looked up as a name and reported.
        QCOMPARE(failureText([] { (void)Json(2).get<AmbientMode>(); }), QStringLiteral("Wrong name \"2\""));
    }
};

// Q_OBJECT stands in a .cpp file here, so the generated moc file has to be included after the
// class.
QTEST_GUILESS_MAIN(TestEnums)
#include "tst_enums.moc"
