// The playlist editor: the name rule and its error texts, the page header following a valid name,
// reordering in the model, Save sending one "ModifyPlaylistEnd" with the name and the order, a
// name taken by another playlist refused with the edits kept, the favourites, and the editor in
// the window with its drag handles. Any QML warning fails the test.
#include "fs/fs_source_helpers.h"
#include "logic/Completion.h"
#include "logic/fs/FsSource.h"
#include "logic/fs/PlaylistHandler.h"
#include "logic/playback/Playback.h"
#include "logic/slowdown.h"
#include "states/AppState.h"
#include "states/PlaybackState.h"
#include "view/models/ContentsState.h"
#include "logic/MusicItem.h"
#include "logic/async.h"
#include "logic/lang/EnLang.h"
#include "logic/lang/Lang.h"
#include "logic/lang/RuLang.h"
#include "view/PlaylistEditor.h"
#include "view/window_helpers.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
constexpr int waitMs = 5000 * sanitizerSlowdown;

MusicItemPtr track(const QString& title) {
    return std::make_shared<MusicItem>(MusicItem::Fields{
        .id = title, .extension = u".mp3"_s, .subtitle = u"Band"_s, .tags = Tags{.title = title}, .sourceId = u"FsSource"_s});
}

MusicPageDescrPtr editorPage(const QString& name, const QStringList& titles) {
    ItemList items;
    for (const QString& title : titles) items.append(track(title));
    auto page = std::make_shared<MusicPageDescr>(u"Modify playlist"_s, QList<SectionDescrPtr>{std::make_shared<SectionDescr>(-1, items)});
    page->wrapper = std::make_shared<PageHeaderDescr>();
    page->wrapper->title = name;
    page->isModifyPlaylist = true;
    return page;
}

void type(WindowRig& rig, const QString& text) {
    for (const QChar c : text) QTest::keyClick(rig.window(), c.toLatin1());
}

// The playlist files of a folder, as a set.
QSet<QString> m3uFiles(const QString& folder) {
    const QStringList names = QDir(folder).entryList({u"*.m3u"_s}, QDir::Files | QDir::Hidden);
    return {names.begin(), names.end()};
}

QStringList titlesOf(const ItemList& items) {
    QStringList titles;
    for (const ItemPtr& item : items) titles.append(item->title());
    return titles;
}

// An editor whose events are recorded; each send waits on `pending` when one is set.
struct Editor {
    struct Event {
        QString sourceId, name;
        Json title;
        QStringList order;
    };
    QList<Event> events;
    QStringList taken{u"rock"_s, u"__favourites__"_s};
    std::shared_ptr<Completion> pending;
    PlaylistEditor editor{links()};

    PlaylistEditor::Links links() {
        PlaylistEditor::Links l;
        l.currentPage = [] { return PageDescrPtr(); };
        l.currentSourceId = [] { return u"FsSource"_s; };
        l.triggerSourceEvent = [this](QString sourceId, QString event, SourceEventArgs data) -> QCoro::Task<> {
            events.append({sourceId, event, data.json(u"title"_s).value_or(Json()), titlesOf(data.itemlist(u"itemlist"_s))});
            return pending ? Completion::wait(pending) : Completion::wait(done());
        };
        l.isPlaylistTaken = [this](const QString& name) { return taken.contains(name); };
        l.pictureOf = [](const Item&) { return QString(); };
        return l;
    }
    static std::shared_ptr<Completion> done() {
        auto c = std::make_shared<Completion>();
        c->complete();
        return c;
    }
};
} // namespace

class TestPlaylistEditor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    void init() {
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }
    // A test may switch the language; the next one starts in English.
    void cleanup() { setCurrentLang(std::make_shared<EnLang>()); }

    void nameRule_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("only spaces") << u"   "_s << true;
        QTest::newRow("Cyrillic with digits") << u"Плейлист 2024"_s << true;
        QTest::newRow("letters, _ and -") << u"Road_trip - 2"_s << true;
        QTest::newRow("Greek and CJK letters") << u"Ωμέγα 音楽"_s << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << u"a.b"_s << false;
        QTest::newRow("slash") << u"a/b"_s << false;
        QTest::newRow("bang") << u"wow!"_s << false;
        QTest::newRow("Arabic-Indic digit") << u"mix ٣"_s << false;
        QTest::newRow("combining mark") << u"e\u0301"_s << false;
        QTest::newRow("new line") << u"a\nb"_s << false;
    }
    void nameRule() {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(PlaylistEditor::isValidPlaylistName(name), valid);
        // The editor shows the error text for a bad name and keeps the header on the last good one.
        Editor e;
        const MusicPageDescrPtr page = editorPage(u"mix"_s, {u"a"_s});
        e.editor.attach(page);
        e.editor.setName(name);
        QCOMPARE(e.editor.isValid(), valid);
        QCOMPARE(e.editor.errorText(), valid ? QString() : lang().phrase__only_allowed);
        QCOMPARE(page->wrapper->title, valid ? name : u"mix"_s);
        e.editor.save();
        QCOMPARE(e.events.size(), valid ? 1 : 0);
    }

    // Dropping row `from` at position `to` moves it in the model (no reset) and in the page.
    void reorder_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("first dropped at the end") << 0 << 3 << QStringList{u"2"_s, u"3"_s, u"1"_s};
        QTest::newRow("last dropped at the start") << 2 << 0 << QStringList{u"3"_s, u"1"_s, u"2"_s};
        QTest::newRow("dropped where it was") << 1 << 2 << QStringList{u"1"_s, u"2"_s, u"3"_s};
    }
    void reorder() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QStringList, order);
        Editor e;
        const MusicPageDescrPtr page = editorPage(u"mix"_s, {u"1"_s, u"2"_s, u"3"_s});
        e.editor.attach(page);
        QSignalSpy moved(&e.editor, &QAbstractItemModel::rowsMoved);
        QSignalSpy reset(&e.editor, &QAbstractItemModel::modelReset);
        e.editor.moveItem(from, to);
        QCOMPARE(titlesOf(e.editor.playlist().itemlist), order);
        QCOMPARE(titlesOf(page->firstItemlistOrEmpty()), order);
        const bool unchanged = order == QStringList{u"1"_s, u"2"_s, u"3"_s};
        QCOMPARE(moved.size(), unchanged ? 0 : 1);
        QCOMPARE(reset.size(), 0);
        for (int row = 0; row < order.size(); ++row)
            QCOMPARE(e.editor.data(e.editor.index(row), PlaylistEditor::TitleRole).toString(), order[row]);
        e.editor.save();
        QCOMPARE(e.events.size(), 1);
        QCOMPARE(e.events[0].name, u"ModifyPlaylistEnd"_s);
        QCOMPARE(e.events[0].title, Json("mix"));
        QCOMPARE(e.events[0].order, order);
    }

    // Another playlist's name is refused before anything is sent: the editor keeps the edits.
    void takenName() {
        Editor e;
        e.editor.attach(editorPage(u"mix"_s, {u"1"_s, u"2"_s}));
        e.editor.moveItem(0, 2);
        e.editor.setName(u"rock"_s);
        e.editor.save();
        QVERIFY(e.events.isEmpty());
        QCOMPARE(e.editor.errorText(), Lang::fill(lang().phrase__file_already_exists, u"rock"_s));
        QCOMPARE(e.editor.name(), u"rock"_s);
        QCOMPARE(titlesOf(e.editor.playlist().itemlist), (QStringList{u"2"_s, u"1"_s}));
        // A free name then saves the same edits.
        e.editor.setName(u"rock 2"_s);
        QCOMPARE(e.editor.errorText(), QString());
        e.editor.save();
        QCOMPARE(e.events.size(), 1);
        QCOMPARE(e.events[0].title, Json("rock 2"));
        QCOMPARE(e.events[0].order, (QStringList{u"2"_s, u"1"_s}));
    }

    // Keeping its own name is no clash.
    void ownNameSaves() {
        Editor e;
        e.editor.attach(editorPage(u"rock"_s, {u"1"_s}));
        e.editor.save();
        QCOMPARE(e.events.size(), 1);
    }

    // Presses while a Save is handled send nothing more; once it ended, Save works again.
    void doubleSave() {
        Editor e;
        e.pending = std::make_shared<Completion>();
        e.editor.attach(editorPage(u"mix"_s, {u"1"_s}));
        e.editor.save();
        e.editor.save();
        QCOMPARE(e.events.size(), 1);
        e.pending->complete();
        // Resumes after the editor's own wait, which was queued first.
        waitForTask(Completion::wait(e.pending));
        e.editor.save();
        QCOMPARE(e.events.size(), 2);
    }

    // The favourites keep their name: shown as "Favourites", sent as "__favourites__".
    void favourites() {
        Editor e;
        e.editor.attach(editorPage(u"__favourites__"_s, {u"1"_s, u"2"_s}));
        QVERIFY(e.editor.isFavourites());
        e.editor.moveItem(1, 0);
        e.editor.save();
        QCOMPARE(e.events.size(), 1);
        QCOMPARE(e.events[0].title, Json("__favourites__"));
        QCOMPARE(e.events[0].order, (QStringList{u"2"_s, u"1"_s}));
    }

    // A page without a header or sections edits an empty name and list.
    void pageWithoutHeaderOrSections() {
        Editor e;
        auto page = std::make_shared<MusicPageDescr>(u"Modify playlist"_s, QList<SectionDescrPtr>{});
        page->isModifyPlaylist = true;
        e.editor.attach(page);
        QCOMPARE(e.editor.name(), QString());
        QCOMPARE(e.editor.rowCount(), 0);
        e.editor.moveItem(0, 1);
        e.editor.setName(u"new"_s);
        e.editor.save();
        QCOMPARE(e.events.size(), 1);
        QCOMPARE(e.events[0].order, QStringList());
    }

    // In the window: rows move only from their handles; the name field checks as the user types.
    void inWindow_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("tail");
        QTest::newRow("narrow") << QSize(700, 900) << 118.0;
        QTest::newRow("wide") << QSize(1600, 1000) << 0.0;
    }
    void inWindow() {
        QFETCH(QSize, size);
        QFETCH(double, tail);
        WindowRig rig;
        QVERIFY(rig.start(size));
        QQuickItem* view = rig.create("import QtQuick\nimport \"qrc:/Corvane/view/qml/contents\"\n"
                                      "ModifyPlaylist { width: 600; height: 700 }");
        QVERIFY(view);
        rig.scope = view;
        PlaylistEditor& editor = *rig.app().playlistEditor();
        const MusicPageDescrPtr page = editorPage(u"mix"_s, {u"1"_s, u"2"_s, u"<b>3</b>"_s});
        editor.attach(page);
        rig.grab();
        QList<QQuickItem*> rows = rig.items(u"playlistRow"_s);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rig.item(u"playlistEditorList"_s)->property("contentHeight").toDouble(), 3 * 66 + tail);

        // A drag that starts on a row's text moves nothing.
        const auto dragTo = [&rig](QPoint from, QPoint to) {
            QTest::mousePress(rig.window(), Qt::LeftButton, {}, from);
            for (int i = 1; i <= 10; ++i) QTest::mouseMove(rig.window(), from + (to - from) * i / 10, 5);
            QTest::mouseRelease(rig.window(), Qt::LeftButton, {}, to, 5);
        };
        QQuickItem* firstTitle = rig.items(u"playlistRowTitle"_s).at(0);
        dragTo(WindowRig::centreOf(firstTitle), WindowRig::centreOf(firstTitle) + QPoint(0, 3 * 66));
        QCOMPARE(titlesOf(page->firstItemlistOrEmpty()), (QStringList{u"1"_s, u"2"_s, u"<b>3</b>"_s}));

        // The first row's handle dropped below the last row.
        rig.grab();
        QQuickItem* handle = rig.items(u"dragHandle"_s).at(0);
        const QPoint from = WindowRig::centreOf(handle);
        dragTo(from, from + QPoint(0, int(2.6 * 66)));
        QTRY_COMPARE_WITH_TIMEOUT(titlesOf(page->firstItemlistOrEmpty()), (QStringList{u"2"_s, u"<b>3</b>"_s, u"1"_s}), waitMs);

        // Typing a bad character shows the error under the field.
        QQuickItem* field = rig.item(u"playlistNameField"_s);
        rig.click(field);
        QTest::keyClick(rig.window(), Qt::Key_Exclam, Qt::ShiftModifier);
        QTRY_COMPARE_WITH_TIMEOUT(rig.item(u"playlistNameError"_s)->property("text").toString(), lang().phrase__only_allowed, waitMs);
        QCOMPARE(page->wrapper->title, u"mix"_s);
        QVERIFY(!editor.isValid());
    }

    // The folder source's editor: a rename onto another playlist is refused under the field with
    // the edits kept; a free name saves the new order under it and leaves the editor.
    // The window with the library's playlists "mix" (both tracks) and "rock", "mix" in the editor.
    static void openMixEditor(WindowRig& rig) {
        QVERIFY(rig.start({700, 900}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        FsSource& fs = rig.app().fsSource();
        QVERIFY(fs.playlistHandler()->savePlaylistFromTracklist(u"mix"_s, fs.musicItems));
        QVERIFY(fs.playlistHandler()->createPlaylist(u"rock"_s));
        waitForTask(rig.app().appState()->reloadFsSource());
        waitForTask(rig.app().appState()->chooseTabAsync(1));
        std::shared_ptr<GroupItem> mix;
        for (const ItemPtr& item : fs.currMusicPage()->firstItemlistOrEmpty())
            if (item->title() == u"mix"_s) mix = std::dynamic_pointer_cast<GroupItem>(item);
        QVERIFY(mix);
        waitForTask(fs.chooseGroupAsync(mix));
        FakeDialogs dialogs;
        QVERIFY(FsSourceRig::tap(waitForTask(fs.buildActionsAsync(IndexedItem{-1, mix}, 0)), lang().Modify_playlist, dialogs));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"playlistNameField"_s), waitMs);
        rig.grab();
    }

    void folderSourceRename() {
        WindowRig rig;
        openMixEditor(rig);
        if (QTest::currentTestFailed()) return;
        FsSource& fs = rig.app().fsSource();
        QCOMPARE(rig.item(u"playlistNameField"_s)->property("text").toString(), u"mix"_s);
        QCOMPARE(rig.items(u"playlistRow"_s).size(), 2);
        rig.app().playlistEditor()->moveItem(0, 2);

        QQuickItem* field = rig.item(u"playlistNameField"_s);
        rig.click(field);
        QTest::keyClick(rig.window(), Qt::Key_A, Qt::ControlModifier);
        type(rig, u"rock"_s);
        QCOMPARE(rig.app().playlistEditor()->name(), u"rock"_s);
        // "R" toggles repeat elsewhere; typed into the field it is only a letter.
        QCOMPARE(rig.app().playbackState()->playback().queue().repeat, RepeatState::norepeat);
        rig.click(rig.item(u"playlistSaveButton"_s));
        QTRY_COMPARE_WITH_TIMEOUT(rig.item(u"playlistNameError"_s)->property("text").toString(), u"The file rock already exists"_s, waitMs);
        QVERIFY(rig.app().contentsState()->isModifyPlaylist());
        QCOMPARE(titlesOf(rig.app().playlistEditor()->playlist().itemlist), (QStringList{u"two.mp3"_s, u"one.mp3"_s}));

        type(rig, u" 2"_s);
        QCOMPARE(rig.item(u"playlistNameError"_s)->property("text").toString(), QString());
        rig.click(rig.item(u"playlistSaveButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.app().contentsState()->isModifyPlaylist(), waitMs);
        FsPlaylist& store = fs.playlistHandler()->store();
        QVERIFY(store.exists(u"rock 2"_s));
        QVERIFY(!store.exists(u"mix"_s));
        QCOMPARE(store.getPlaylistFilepaths(u"rock 2"_s).size(), 2);
        QVERIFY(store.getPlaylistFilepaths(u"rock 2"_s).first().endsWith(u"two.mp3"_s));
    }

    // A name the editor takes but the source cannot write (its file's place is a link into a
    // folder that is not there): the source writes nothing, and the editor stays open with the
    // failure and the edits.
    void unsavableNameKeepsTheEditor() {
        WindowRig rig;
        openMixEditor(rig);
        if (QTest::currentTestFailed()) return;
        FsPlaylist& store = rig.app().fsSource().playlistHandler()->store();
        const QStringList before = store.getPlaylistFilepaths(u"mix"_s);
        const QStringList playlists = store.getPlaylists();
        QVERIFY(QFile::link(rig.musicDir + u"/gone/road.m3u"_s, rig.musicDir + u"/road.m3u"_s));
        rig.app().playlistEditor()->moveItem(0, 2);
        rig.app().playlistEditor()->setName(u"road"_s);
        QVERIFY(rig.app().playlistEditor()->isValid());
        rig.click(rig.item(u"playlistSaveButton"_s));
        QTRY_COMPARE_WITH_TIMEOUT(rig.item(u"playlistNameError"_s)->property("text").toString(), lang().File_system_error, waitMs);
        QVERIFY(rig.app().contentsState()->isModifyPlaylist());
        QVERIFY(rig.item(u"playlistNameField"_s)->isVisible());
        QCOMPARE(titlesOf(rig.app().playlistEditor()->playlist().itemlist), (QStringList{u"two.mp3"_s, u"one.mp3"_s}));
        QCOMPARE(store.getPlaylists(), playlists);
        QCOMPARE(store.getPlaylistFilepaths(u"mix"_s), before);
        // Another name then saves.
        rig.app().playlistEditor()->setName(u"trip"_s);
        QCOMPARE(rig.item(u"playlistNameError"_s)->property("text").toString(), QString());
        rig.click(rig.item(u"playlistSaveButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.app().contentsState()->isModifyPlaylist(), waitMs);
        QVERIFY(store.exists(u"trip"_s));
    }

    // The rename in the folder source's editor, typed into its field: the favourites' name (as
    // stored, or as the window shows it in either language) and a name too long for a file are
    // refused under the field with their reason in the language at hand, and nothing is written;
    // any other name a file here holds is saved under exactly that file name.
    void folderSourceRenameRules_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason"); // a field of the text table; none: saved
        QTest::newRow("favourites, English") << u"english"_s << u"Favourites"_s << u"phrase__name_of_favourites"_s;
        QTest::newRow("favourites, Russian") << u"russian"_s << u"Избранное"_s << u"phrase__name_of_favourites"_s;
        QTest::newRow("Russian favourites, English") << u"english"_s << u"Избранное"_s << u"phrase__name_of_favourites"_s;
        QTest::newRow("favourites' file") << u"russian"_s << u"__favourites__"_s << u"phrase__name_of_favourites"_s;
        QTest::newRow("130 Cyrillic letters, English") << u"english"_s << QString(130, u'ж') << u"phrase__name_too_long"_s;
        QTest::newRow("130 Cyrillic letters, Russian") << u"russian"_s << QString(130, u'ж') << u"phrase__name_too_long"_s;
        QTest::newRow("Con") << u"english"_s << u"Con"_s << QString();
        QTest::newRow("trailing space") << u"russian"_s << u"Summer "_s << QString();
        QTest::newRow("125 Cyrillic letters") << u"english"_s << QString(125, u'ж') << QString();
    }
    void folderSourceRenameRules() {
        QFETCH(QString, language);
        QFETCH(QString, name);
        QFETCH(QString, reason);
        WindowRig rig({.prepare = withSettings(Json{{"language", language.toStdString()}})});
        openMixEditor(rig);
        if (QTest::currentTestFailed()) return;
        const QSet<QString> files = m3uFiles(rig.musicDir);
        QCOMPARE(files, (QSet<QString>{u"mix.m3u"_s, u"rock.m3u"_s}));
        QFile mix(rig.musicDir + u"/mix.m3u"_s);
        QVERIFY(mix.open(QIODevice::ReadOnly));
        const QByteArray mixText = mix.readAll();
        mix.close();

        QQuickItem* field = rig.item(u"playlistNameField"_s);
        rig.click(field);
        QTest::keyClick(rig.window(), Qt::Key_A, Qt::ControlModifier);
        rig.typeText(name);
        QCOMPARE(field->property("text").toString(), name);
        rig.click(rig.item(u"playlistSaveButton"_s));
        if (!reason.isEmpty()) {
            const EnLang english;
            const RuLang russian;
            const Lang& table = language == u"russian"_s ? static_cast<const Lang&>(russian) : english;
            const auto shownReason = [&rig] {
                QQuickItem* error = rig.item(u"playlistNameError"_s);
                return error ? error->property("text").toString() : QString();
            };
            QVERIFY(!table.byField(reason).isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(shownReason(), table.byField(reason), waitMs);
            QVERIFY(rig.app().contentsState()->isModifyPlaylist());
            QCOMPARE(m3uFiles(rig.musicDir), files);
            QVERIFY(mix.open(QIODevice::ReadOnly));
            QCOMPARE(mix.readAll(), mixText);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!rig.app().contentsState()->isModifyPlaylist(), waitMs);
        QCOMPARE(m3uFiles(rig.musicDir), (QSet<QString>{name + u".m3u"_s, u"rock.m3u"_s}));
        QFile renamed(rig.musicDir + u'/' + name + u".m3u"_s);
        QVERIFY(renamed.open(QIODevice::ReadOnly));
        QCOMPARE(renamed.readAll(), mixText);
    }

    void favouritesInWindow() {
        WindowRig rig;
        QVERIFY(rig.start({700, 900}));
        QQuickItem* view = rig.create("import QtQuick\nimport \"qrc:/Corvane/view/qml/contents\"\n"
                                      "ModifyPlaylist { width: 600; height: 700 }");
        rig.scope = view;
        rig.app().playlistEditor()->attach(editorPage(u"__favourites__"_s, {u"1"_s}));
        rig.grab();
        QVERIFY(rig.item(u"favouritesName"_s)->isVisible());
        QCOMPARE(rig.item(u"favouritesName"_s)->property("text").toString(), u"Favourites"_s);
        QVERIFY(!rig.item(u"playlistNameField"_s)->isVisible());
    }
};

QTEST_MAIN(TestPlaylistEditor)
#include "tst_playlist_editor.moc"
