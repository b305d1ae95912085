// The texts of the whole window follow the look and the language: with a custom font every text
// item of the screens draws in it (also when the font comes back at the next start), and a live
// switch of the language brings the header, the player bar, the sort menu, a playlist page, the
// unknown album or artist of an open group list or page and the autoplay choice into the new
// language, both ways.
#include "logic/async.h"
#include "logic/fs/FsSource.h"
#include "logic/fs/PlaylistHandler.h"
#include "logic/lang/EnLang.h"
#include "logic/lang/RuLang.h"
#include "logic/slowdown.h"
#include "states/AppState.h"
#include "states/AppearanceState.h"
#include "view/management_screens_helpers.h"
#include "view/window_helpers.h"

#include <QFontInfo>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
constexpr int waitMs = 10000 * sanitizerSlowdown;
const QString fontFile = u"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"_s;
const QString fontInFile = u"DejaVu Serif"_s;

// "<objectName or class> '<text>': <family>" of every text item under `root` that draws in
// another family than `family`; the icon glyphs draw in their own font.
QStringList otherFamilies(QQuickItem* root, const QString& family) {
    QStringList found;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) {
            const QString drawn = QFontInfo(item->property("font").value<QFont>()).family();
            if (!drawn.startsWith(u"Phosphor"_s) && drawn != family)
                found << (item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : item->objectName()) +
                             u" '"_s + item->property("text").toString().left(20) + u"': "_s + drawn;
        }
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(root);
    return found;
}
} // namespace

class TestWindowTexts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    void init() {
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }
    void cleanup() { setCurrentLang(std::make_shared<EnLang>()); }

    // Screens of both layouts, with the sidebar, the player bar, buttons, selects and switches.
    void customFontEverywhere_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("atStart");
        QTest::newRow("library, wide") << u"library"_s << QSize(1600, 1000) << false;
        QTest::newRow("library, narrow") << u"library"_s << QSize(500, 900) << false;
        QTest::newRow("settings, wide") << u"settings_main"_s << QSize(1600, 1000) << false;
        QTest::newRow("settings log, wide") << u"settings_log"_s << QSize(1600, 1000) << false;
        QTest::newRow("library, font from the last start") << u"library"_s << QSize(1600, 1000) << true;
    }
    void customFontEverywhere() {
        QFETCH(QString, screen);
        QFETCH(QSize, size);
        QFETCH(bool, atStart);
        WindowRig::Options options;
        if (atStart)
            options.prepare = [](const TempXdg& xdg) {
                const QString file = xdg.appDir() + u"/config.json"_s;
                Json config = Json::parse(readAll(file).toStdString());
                config["fontPath"] = fontFile.toStdString();
                writeAll(file, QByteArray::fromStdString(config.dump()));
            };
        WindowRig rig(options);
        QVERIFY(rig.start(size));
        AppearanceState& appearance = *rig.app().appearanceState();
        if (!atStart) QCOMPARE(waitForTask(appearance.changeFont(fontFile)), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(appearance.fontFamily(), fontFile, waitMs);
        std::shared_ptr<void> shown;
        if (screen != u"library"_s) {
            shown = managementscreens::show(rig, screen);
            QVERIFY(shown);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"headline"_s), waitMs);
        }
        rig.grab();
        // The log view and the settings summary are monospace by design; the rest takes the chosen font.
        QStringList others = otherFamilies(rig.window()->contentItem(), fontInFile);
        others.removeIf([](const QString& line) { return line.startsWith(u"logLine "_s) || line.startsWith(u"configText "_s); });
        QVERIFY2(others.isEmpty(), qPrintable(others.join(u"\n"_s)));
    }

    // The header's title and the player bar's title and artist, English to Russian and back.
    void liveLanguageSwitch_data() {
        QTest::addColumn<QSize>("size");
        // The narrow player bar shows only with a track.
        QTest::addColumn<bool>("hasBar");
        QTest::newRow("wide") << QSize(1600, 1000) << true;
        QTest::newRow("narrow") << QSize(500, 900) << false;
    }
    void liveLanguageSwitch() {
        QFETCH(QSize, size);
        QFETCH(bool, hasBar);
        WindowRig rig;
        QVERIFY(rig.start(size));
        rig.app().appState()->_pageOnTap(Pages::settings);
        const EnLang en;
        const RuLang ru;
        const auto texts = [&rig](const QString& name) {
            QStringList found;
            for (QQuickItem* item : rig.items(name))
                if (item->isVisible()) found << item->property("text").toString();
            return found.join(u'|');
        };
        const auto header = [&] { return texts(u"headline"_s); };
        QTRY_COMPARE_WITH_TIMEOUT(header(), en.Settings, waitMs);
        if (hasBar) {
            QCOMPARE(texts(u"trackDescriptionTitle"_s), en.Unknown_Title);
            QVERIFY(texts(u"trackDescriptionSubtitle"_s).contains(en.Unknown_artist));
        }

        for (const Lang* lang : std::initializer_list<const Lang*>{&ru, &en}) {
            rig.app().appearanceState()->setLang(lang->code);
            QTRY_COMPARE_WITH_TIMEOUT(header(), lang->Settings, waitMs);
            if (!hasBar) continue;
            QTRY_COMPARE_WITH_TIMEOUT(texts(u"trackDescriptionTitle"_s), lang->Unknown_Title, waitMs);
            QTRY_VERIFY_WITH_TIMEOUT(texts(u"trackDescriptionSubtitle"_s).contains(lang->Unknown_artist), waitMs);
        }
    }

    // The orders of the sort menu are the texts of the language shown, whichever the pages were
    // built in: open while the language changes, and opened again after.
    void sortMenuFollowsTheLanguage_data() {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<bool>("fromRussian");
        QTest::addColumn<bool>("durations");
        QTest::newRow("Tracks, English to Russian") << FsSource::keyAll << false << true;
        QTest::newRow("Albums, English to Russian") << FsSource::keyAlbums << false << false;
        QTest::newRow("Tracks, Russian to English") << FsSource::keyAll << true << true;
        QTest::newRow("Albums, Russian to English") << FsSource::keyAlbums << true << false;
    }
    void sortMenuFollowsTheLanguage() {
        QFETCH(QString, tab);
        QFETCH(bool, fromRussian);
        QFETCH(bool, durations);
        WindowRig rig({.prepare = withSettings(Json{{"language", fromRussian ? "russian" : "english"}})});
        QVERIFY(rig.start({1600, 1000}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        const EnLang en;
        const RuLang ru;
        const Lang& from = fromRussian ? static_cast<const Lang&>(ru) : en;
        const Lang& to = fromRussian ? static_cast<const Lang&>(en) : ru;
        FsSource& source = rig.app().fsSource();
        waitForTask(source.chooseTabAsync(int(source.tabs().indexOf(tab))));
        const auto orders = [](const Lang& l, bool withDurations) {
            QStringList labels{l.Title, l.Title};
            if (withDurations) labels << l.Duration << l.Duration;
            return labels;
        };
        const auto shown = [&rig] {
            QStringList labels;
            for (QQuickItem* row : rig.items(u"sortRow"_s)) labels << row->property("text").toString();
            return labels;
        };
        const auto openMenu = [&rig] {
            QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"sortByButton"_s) && rig.item(u"sortByButton"_s)->isVisible(), waitMs);
            rig.grab();
            rig.click(rig.item(u"sortByButton"_s));
        };
        openMenu();
        QTRY_COMPARE_WITH_TIMEOUT(shown(), orders(from, durations), waitMs);

        rig.app().appearanceState()->setLang(to.code);
        QTRY_COMPARE_WITH_TIMEOUT(shown(), orders(to, durations), waitMs);
        rig.key(Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(rig.items(u"sortRow"_s).isEmpty(), waitMs);
        openMenu();
        QTRY_COMPARE_WITH_TIMEOUT(shown(), orders(to, durations), waitMs);
    }

    // An open playlist page made in one language is titled and counted in the next one at once,
    // and so is the autoplay choice's "off".
    void openPlaylistPageFollowsTheLanguage_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(1600, 1000);
        QTest::newRow("narrow") << QSize(500, 900);
    }
    void openPlaylistPageFollowsTheLanguage() {
        QFETCH(QSize, size);
        const QString headline = u"headline"_s;
        WindowRig rig;
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        FsSource& source = rig.app().fsSource();
        QVERIFY(source.playlistHandler() && source.playlistHandler()->createPlaylist(u"Road"_s));
        QVERIFY(rig.start(size));
        waitForTask(source.chooseTabAsync(int(source.tabs().indexOf(FsSource::keyPlaylists))));
        const auto groups = source.getGroupList(FsSource::keyPlaylists);
        const auto road = std::find_if(groups.begin(), groups.end(), [](const auto& g) { return g->title() == u"Road"_s; });
        QVERIFY(road != groups.end());
        waitForTask(source.chooseGroupAsync(*road));
        const EnLang en;
        const RuLang ru;
        const auto textOf = [&rig](const QString& name) {
            QQuickItem* item = rig.item(name);
            return item ? item->property("text").toString() : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(textOf(headline), en.Playlists, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(u"pageHeaderSubtitle"_s), u"0 "_s + en.songs, waitMs);

        for (const Lang* lang : std::initializer_list<const Lang*>{&ru, &en}) {
            rig.app().appearanceState()->setLang(lang->code);
            QTRY_COMPARE_WITH_TIMEOUT(textOf(headline), lang->Playlists, waitMs);
            QTRY_COMPARE_WITH_TIMEOUT(textOf(u"pageHeaderSubtitle"_s), u"0 "_s + lang->songs, waitMs);
            const QVariantList autoplay = rig.app().appState()->autoplayEntries();
            QVERIFY(!autoplay.isEmpty());
            QCOMPARE(autoplay.first().toMap().value(u"title"_s).toString(), lang->Off);
            // Back on the list of playlists, and into the page again: the same texts.
            AppState& state = *rig.app().appState();
            QVERIFY(state.canBack());
            state.back();
            QTRY_VERIFY_WITH_TIMEOUT(!state.canBack(), waitMs);
            QTRY_COMPARE_WITH_TIMEOUT(textOf(headline), lang->Playlists, waitMs);
            waitForTask(source.chooseGroupAsync(*road));
            QTRY_COMPARE_WITH_TIMEOUT(textOf(u"pageHeaderSubtitle"_s), u"0 "_s + lang->songs, waitMs);
            QCOMPARE(textOf(headline), lang->Playlists);
        }
    }

    // The rig's tracks have no album or artist tag: an open Albums or Artists list shows its one
    // group by the unknown text of the language at hand as soon as it switches, both ways, and so
    // does the open page of that group, which keeps its tracks.
    void openGroupPagesFollowTheLanguage_data() {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QSize>("size");
        QTest::newRow("albums, wide") << FsSource::keyAlbums << QSize(1200, 800);
        QTest::newRow("albums, narrow") << FsSource::keyAlbums << QSize(500, 900);
        QTest::newRow("artists, wide") << FsSource::keyArtists << QSize(1600, 1000);
    }
    void openGroupPagesFollowTheLanguage() {
        QFETCH(QString, tab);
        QFETCH(QSize, size);
        WindowRig rig;
        QVERIFY(rig.start(size));
        AppState& state = *rig.app().appState();
        QTRY_VERIFY_WITH_TIMEOUT(state.isInitDone(), waitMs);
        FsSource& source = rig.app().fsSource();
        waitForTask(source.chooseTabAsync(int(source.tabs().indexOf(tab))));
        const auto unknown = [&tab](const Lang& l) { return tab == FsSource::keyAlbums ? l.Unknown_Album : l.Unknown_artist; };
        const auto shownTitles = [&rig] {
            QStringList titles;
            for (const QString& name : {u"tileTitle"_s, u"wideTitle"_s, u"bigTileTitle"_s})
                for (QQuickItem* title : rig.items(name))
                    if (title->isVisible()) titles << title->property("text").toString();
            return titles;
        };
        const auto header = [&rig] {
            QQuickItem* title = rig.item(u"pageHeaderTitle"_s);
            return title && title->isVisible() ? title->property("text").toString() : QString();
        };
        const EnLang en;
        const RuLang ru;
        QTRY_COMPARE_WITH_TIMEOUT(shownTitles(), QStringList{unknown(en)}, waitMs);
        for (const Lang* lang : std::initializer_list<const Lang*>{&ru, &en}) {
            rig.app().appearanceState()->setLang(lang->code);
            QTRY_COMPARE_WITH_TIMEOUT(shownTitles(), QStringList{unknown(*lang)}, waitMs);
        }

        const auto groups = source.getGroupList(tab);
        QCOMPARE(groups.size(), 1);
        waitForTask(source.chooseGroupAsync(groups.first()));
        QTRY_COMPARE_WITH_TIMEOUT(header(), unknown(en), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(shownTitles().size(), 2, waitMs);
        const QStringList tracks = shownTitles();
        for (const Lang* lang : std::initializer_list<const Lang*>{&ru, &en}) {
            rig.app().appearanceState()->setLang(lang->code);
            QTRY_COMPARE_WITH_TIMEOUT(header(), unknown(*lang), waitMs);
            QTRY_COMPARE_WITH_TIMEOUT(shownTitles(), tracks, waitMs);
        }
    }
};

QTEST_MAIN(TestWindowTexts)
#include "tst_window_texts.moc"
