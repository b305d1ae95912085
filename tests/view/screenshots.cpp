// Renders screens of the window to PNG files, to look at after a visible change (scripts/screenshots.sh
// runs it):
//   screenshots <folder> [screen...]
// Every screen of the table (or the ones named) at each of its sizes, offscreen over the real
// states, into <folder>/<screen>_<width>x<height>.png. A screen whose set-up does not come up, or
// that draws with a QML warning, is reported and the program ends with status 1.
#include "logic/EqPresets.h"
#include "logic/ID3/addTagsToMp3Bytes.h"
#include "logic/async.h"
#include "logic/fs/FsSource.h"
#include "logic/fs/PlaylistHandler.h"
#include "logic/playback/Playback.h"
#include "logic/slowdown.h"
#include "logic/tapHandlers.h"
#include "plugins/plugin_server_helpers.h"
#include "states/AppState.h"
#include "states/PlaybackState.h"
#include "view/AppearancePage.h"
#include "view/EqualizerModel.h"
#include "view/PlaylistEditor.h"
#include "view/PluginsCatalogue.h"
#include "view/SheetController.h"
#include "view/WindowHost.h"
#include "view/management_screens_helpers.h"
#include "view/models/ContentsState.h"
#include "view/plugins_page_helpers.h"
#include "view/queue_screens_helpers.h"
#include "view/window_helpers.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <QDir>

#include <algorithm>
#include <atomic>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
constexpr int waitMs = 5000 * sanitizerSlowdown;

// Handles events while it waits and returns as soon as done() holds; false means the time ran out.
bool waitFor(const std::function<bool()>& done, int ms = waitMs) { return QTest::qWaitFor(done, ms); }

// The shared buttons side by side over the window.
const QByteArray buttonGalleryQml = R"(
import QtQuick
import Corvane
import "qrc:/Corvane/view/qml/components"
Rectangle {
    width: parent.width; height: parent.height; color: AppearanceState.bgColor
    Flow {
        anchors.fill: parent; anchors.margins: 24; spacing: 16
        StandardButton { text: "Choose" }
        OutlinedStandardButton { text: "Reload"; iconCodePoint: Icons.glyphs.plus }
        OutlinedStandardButton { iconCodePoint: Icons.codePoint("pencil") }
        AllOutlinedStandardButton { iconCodePoint: Icons.glyphs.gear }
        SimpleButton { text: "Install"; iconCodePoint: Icons.glyphs.download }
        ToPageButton { text: "Key bindings" }
        LinkButton { text: "How does it work?" }
        KeyMappingButton { text: "<Ctrl>-P" }
        ListButton { width: 240; text: "Settings"; iconCodePoint: Icons.glyphs.gear; isFocused: true }
        TabButton { text: "Tracks"; iconName: "music_note"; isChosen: true }
        TabButton { text: "Artists"; iconName: "artist" }
        ScrollButton { iconCodePoint: Icons.glyphs.caret_left; enabled: false }
        ScrollButton { iconCodePoint: Icons.glyphs.caret_right }
        FilterButton { text: "All" }
        ActionButton { width: 200; text: "Add to queue"; iconCodePoint: Icons.codePoint("plus"); isFocused: true }
        ThemedSlider { width: 200; value: 0.4 }
        ThemedCheckBox { text: "Enabled"; checked: true }
        Item { width: 240; height: 200
            CustomActionButton { text: "Shuffle"; iconCodePoint: Icons.codePoint("shuffle") } }
    }
}
)";

// A small catalogue for the Plugins page's screens; its first entry's details are its own.
Json pluginScreenEntries() {
    // The three entries fit the one page of three that pluginsPage() sets as the limit. Lyrics
    // finder has no author or longtitle and only radio-garden has a readme_md, so the list is
    // drawn with fields missing while the details page is opened on the full entry.
    return Json::parse(R"([
        {"name": "radio-garden", "title": "Radio Garden", "longtitle": "Radio Garden: live stations of the world",
         "descr": "Listen to thousands of live radio stations from around the globe.", "downloads": 1542,
         "author": "mira", "approved_by": "corvane", "version": "1.4.2", "minimum_app_version": "1.3.0",
         "permissions": "network", "published_at": "2026-09-12", "unpacked_size": 48211,
         "readme_md": "## Radio Garden\nBrowse stations by **city** and *country*.<br>Save your favourites.\n\n- Live streams\n- Search by name\n\n`v1.4.2` fixes station logos."},
        {"name": "lyrics-finder", "title": "Lyrics finder", "descr": "Synced lyrics for the track that plays.",
         "downloads": 873},
        {"name": "podcasts", "title": "Podcasts", "longtitle": "Podcasts from open feeds",
         "descr": "Subscribe to podcasts and play episodes.", "downloads": 311, "author": "jo"}
    ])");
}

// A cover with colour in it: a diagonal gradient with two discs, as JPEG.
QByteArray coverJpeg() {
    // A QImage starts with undefined pixels, so the gradient has to cover the whole of it before
    // the discs are drawn.
    QImage image(480, 480, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 480, 480);
    sky.setColorAt(0, QColor(0xff, 0x8a, 0x3d));
    sky.setColorAt(1, QColor(0x5b, 0x2a, 0x86));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xff, 0xe0, 0x8a));
    painter.drawEllipse(QPointF(330, 170), 90, 90);
    painter.setBrush(QColor(0x1d, 0x3b, 0x5c, 200));
    // The centre lies below the 480 pixel edge, so only the top of the ellipse shows, from y 320
    // down; alpha 200 of 255 lets the gradient come through.
    painter.drawEllipse(QPointF(120, 520), 300, 200);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// One shot in the making: the window at its size, and what the set-up keeps alive until the grab.
struct Shot {
    WindowRig& rig;
    QSize size;
    // Typed as void so that it can hold whatever the set-up needs, a plugin server or a sync
    // partner; the shared pointer still runs the right destructor.
    std::shared_ptr<void> kept;

    App& app() const { return rig.app(); }
};

struct Screen {
    // Also the first part of the PNG's name and what the command line is matched against, so it
    // has to be unique and fit for a file name.
    QString name;
    // Brings the screen up once the start-up chain is done; false when it did not come.
    std::function<bool(Shot&)> setUp;
    // The music folder and settings the window starts with.
    WindowRig::Options options = {};
    // A row that gives no sizes is rendered three times, each in a new window.
    QList<QSize> sizes = {{700, 900}, {769, 501}, {1600, 1000}};
};

// The folder's tracks into the queue, the first one playing 23 s into its minute, one tick shown.
bool play(Shot& shot) {
    Playback& playback = shot.app().playbackState()->playback();
    playback.load(shot.app().fsSource().musicItems);
    waitForTask(playback.playByIdx_n(0));
    playback.setPosition(23'000);
    // Made after the seek, so a signal sent during setPosition() does not count and the tick
    // waited for comes after the new position is set.
    QSignalSpy tick(shot.app().playbackState(), &PlaybackState::progressChanged);
    return tick.wait(waitMs);
}

// Playing, with the narrow player sheet opened all the way (the wide window shows its bar).
bool nowPlaying(Shot& shot) {
    if (!play(shot)) return false;
    if (shot.app().appState()->isWide) return true;
    if (!waitFor([&] { return shot.rig.item(u"bottomControls"_s) != nullptr; })) return false;
    shot.app().controlsSheetController()->animateTo(1.0);
    // Waits for the full size, so the grab does not catch the sheet half open.
    return waitFor([&] { return shot.app().controlsSheetController()->size() == 1.0; });
}

// A track's actions: the sheet when narrow, the dialog when wide, or the menu at a point.
bool actions(Shot& shot, std::optional<QPointF> at) {
    // Without a point the sheet or dialog opens; the contextmenu screen passes one, which in a 700
    // by 900 window is x 233, y 720.
    waitForTask(shot.app().tapHandlers()->showItemDialog(0, shot.app().fsSource().musicItems.value(0), 0, at));
    if (!waitFor([&] { return !shot.rig.items(u"actionButton"_s).isEmpty(); })) return false;
    const QRectF window(QPointF(0, 0), shot.size);
    return waitFor([&] {
        // The buttons can exist while the sheet is still sliding in, so the last one has to lie
        // inside the window before the shot is ready. constLast() relies on the list not being
        // empty, which the wait above has seen to.
        const QQuickItem* last = shot.rig.items(u"actionButton"_s).constLast();
        return window.contains(last->mapRectToScene(QRectF(0, 0, last->width(), last->height())));
    });
}

// The Plugins page's catalogue tab from a small local plugin server.
bool pluginsPage(Shot& shot, const QString& screen) {
    auto server = std::make_shared<FakePluginServer>();
    // The server must still answer while the window is grabbed, so the Shot holds it beyond this
    // function.
    shot.kept = server;
    server->catalogue = pluginScreenEntries();
    server->limit = 3;
    shot.rig.config.saveProperty("pluginsServerUrlList", Json::array({server->url().toStdString()}));
    shot.rig.config.saveProperty("pluginsServerUrlIdx", 1);
    shot.rig.config.saveProperty("isPluginsDisclaimerRead_v2", screen != u"pluginsnotice"_s);
    shot.app().appState()->tapSidebar(int(Pages::plugins));
    PluginsCatalogue* catalogue = shot.app().pluginsCatalogue();
    catalogue->setTab(screen == u"pluginsnotice"_s ? 0 : 1);
    waitForTask(catalogue->getPlugins(QString(), 1));
    if (screen == u"pluginsinfo"_s) waitForTask(catalogue->openInfo(u"radio-garden"_s));
    // The item whose presence proves that the asked-for screen, and not just the page, is up.
    const QString shown = screen == u"pluginsinfo"_s        ? u"infoPage"_s
                          : screen == u"pluginscatalogue"_s ? u"pluginsList"_s
                                                            : u"pluginsNotice"_s;
    if (!waitFor([&] { return shot.rig.item(shown) != nullptr; })) return false;
    // The notice is on tab 0, while the check below compares with tab 1, the one chosen for the
    // other two screens.
    if (screen == u"pluginsnotice"_s) return true;
    // The tab underline has slid under the chosen tab.
    return waitFor([&] { return shot.rig.item(u"topTabsUnderline"_s)->x() == shot.rig.items(u"topTab"_s).value(1)->x(); });
}

bool search(Shot& shot) {
    // The source's match for "on", then the history; the first row highlighted.
    for (const QString& text : {u"Evening jazz"_s, u"Road trip"_s, u"Lo-fi beats"_s})
        shot.app().appState()->searchSuggestionsStorage().add(text);
    // The wide layout has the field in view; the narrow one opens it with a button. Either way the
    // field must have focus before the letters are sent, or they would go elsewhere.
    shot.rig.click(shot.rig.item(shot.app().appState()->isWide ? u"searchField"_s : u"searchButton"_s));
    if (!waitFor([&] { return shot.rig.item(u"searchField"_s) && shot.rig.item(u"searchField"_s)->hasActiveFocus(); }))
        return false;
    for (const char c : {'o', 'n'}) QTest::keyClick(shot.rig.window(), c);
    // One match from the source plus the three saved searches make four rows.
    if (!waitFor([&] { return shot.rig.items(u"suggestionRow"_s).size() == 4; })) return false;
    // Ctrl+N moves the highlight onto the first row.
    shot.rig.key(Qt::Key_N, Qt::ControlModifier);
    return true;
}

bool equalizer(Shot& shot) {
    // The dialog of the now-playing page when narrow, the bar's floating panel when wide.
    if (!waitFor([&] { return !shot.app().appState()->eqSettings().empty(); })) return false;
    EqualizerModel& model = *shot.app().equalizerModel();
    model.reload();
    model.applyPreset(int(EqPreset::rock));
    // The preset is polled from the model, so the sliders are not opened before it has taken
    // effect.
    if (!waitFor([&] { return model.preset() == int(EqPreset::rock); })) return false;
    if (shot.app().appState()->isWide) shot.rig.click(shot.rig.item(u"equalizerButton"_s));
    else model.showEqualizerDialog();
    return waitFor([&] { return shot.rig.item(u"eqSlider"_s) != nullptr; });
}

bool playlistEditor(Shot& shot) {
    const MusicItemList& tracks = shot.app().fsSource().musicItems;
    // The page is put together in memory from the folder's tracks, so no playlist file has to
    // exist.
    auto page = std::make_shared<MusicPageDescr>(
        u"Modify playlist"_s, QList<SectionDescrPtr>{std::make_shared<SectionDescr>(-1, ItemList(tracks.begin(), tracks.end()))});
    page->wrapper = std::make_shared<PageHeaderDescr>();
    page->wrapper->title = u"Road trip"_s;
    page->isModifyPlaylist = true;
    if (!shot.rig.create("import QtQuick\nimport Corvane\nimport \"qrc:/Corvane/view/qml/contents\"\n"
                         "Rectangle { anchors.fill: parent; color: AppearanceState.bgColor\n"
                         "  ModifyPlaylist { anchors.fill: parent } }"))
        return false;
    shot.app().playlistEditor()->attach(page);
    return true;
}

WindowRig::Options withScreenshotPlugins() {
    WindowRig::Options options;
    // The installed folder is not made here, because writeTestPlugin() creates the path with its
    // parents.
    options.prepare = [](const TempXdg& xdg) { installScreenshotPlugins(xdg.appDir() + u"/plugins/installed"_s); };
    return options;
}

// The first track of the folder carries a cover in its tags (and a title, artist and album).
WindowRig::Options withCoverTrack() {
    WindowRig::Options options;
    options.prepare = [](const TempXdg& xdg) {
        const Tags tags{.title = u"Morning Light"_s, .artist = u"The Lanterns"_s, .album = u"Harbour Lines"_s,
                        .picture = PictureTag{u"image/jpeg"_s, coverJpeg()}};
        // The cover goes in twice, as part of the tags and as the picture argument. The sample
        // tone is read from the fixtures and the tagged copy is written as one.mp3 in the
        // temporary music folder, so the fixture stays untouched.
        const QByteArray bytes = addTagsToMp3BytesNow(readAll(fixturePath(u"audio/tone.mp3"_s)), tags, tags.picture);
        if (!writeAll(xdg.root.path() + u"/Music/one.mp3"_s, bytes)) qWarning("could not write the cover track");
    };
    return options;
}

QList<Screen> screens() {
    // Rows give name, set-up, options and sizes in that order; those left out keep the defaults of
    // Screen. The row order is also the order of rendering.
    QList<Screen> table{
        {u"home"_s, [](Shot&) { return true; }},
        {u"snackbar"_s,
         [](Shot& shot) {
             shot.rig.host().showSnackBar(u"Couldn't save default to file. Filesystem error"_s);
             return true;
         }},
        {u"buttons"_s, [](Shot& shot) { return shot.rig.create(buttonGalleryQml) != nullptr; }},
        {u"actions"_s, [](Shot& shot) { return actions(shot, std::nullopt); }},
        {u"contextmenu"_s,
         [](Shot& shot) { return actions(shot, QPointF(shot.size.width() / 3, shot.size.height() * 0.8)); }},
        {u"queue"_s, [](Shot& shot) { return queuescreens::show(shot.rig, u"queue"_s); }, queuescreens::options(u"queue"_s)},
        {u"lyrics"_s, [](Shot& shot) { return queuescreens::show(shot.rig, u"lyrics"_s); },
         queuescreens::options(u"lyrics"_s)},
        {u"search"_s, search},
        {u"RenameFileDialog"_s,
         [](Shot& shot) {
             shot.rig.host().showRenameFileDialog(shot.rig.musicDir + u"/one (1).mp3"_s);
             return true;
         }},
        {u"PriorityDialog"_s,
         [](Shot& shot) {
             shot.rig.host().showPriorityDialog();
             return true;
         }},
        {u"AddToPlaylistDialog"_s,
         [](Shot& shot) {
             // The dialog offers existing playlists, so the two are created before it opens.
             for (const QString& name : {u"Road trip"_s, u"Evening"_s})
                 shot.app().fsSource().playlistHandler()->createPlaylist(name);
             shot.rig.host().showAddToPlaylistDialog({{}, {}, {}});
             return true;
         }},
        {u"ModesInfoDialog"_s,
         [](Shot& shot) {
             shot.rig.host().pushRoute(u"ModesInfoDialog"_s, WindowHost::RouteKind::dialog);
             return true;
         }},
        {u"selection"_s,
         [](Shot& shot) {
             // The model can still be null at this point, and it is dereferenced right after.
             if (!waitFor([&] { return shot.app().contentsState()->model(0) != nullptr; })) return false;
             shot.app().contentsState()->model(0)->longPress(1);
             return true;
         }},
        {u"groups"_s,
         [](Shot& shot) {
             // Waits for the coroutine to end, so the tab change is complete before the grab.
             waitForTask(shot.app().appState()->chooseTabAsync(2));
             return true;
         }},
        {u"playing"_s, play},
        {u"nowplaying"_s, nowPlaying},
        {u"nowplaying_cover"_s, nowPlaying, withCoverTrack()},
        {u"appearance"_s,
         [](Shot& shot) {
             shot.app().appState()->tapSidebar(int(Pages::appearance));
             return true;
         }},
        {u"colorpicker"_s,
         [](Shot& shot) {
             shot.app().appState()->tapSidebar(int(Pages::appearance));
             shot.app().appearancePage()->showColorPicker(u"primary"_s);
             return true;
         }},
        {u"equalizer"_s, equalizer},
        {u"playlisteditor"_s, playlistEditor},
    };
    for (const QString& name : {u"pluginsnotice"_s, u"pluginscatalogue"_s, u"pluginsinfo"_s})
        table.append({name, [name](Shot& shot) { return pluginsPage(shot, name); }});
    for (const QString& name : {u"settings_main"_s, u"settings_keybindings"_s, u"settings_log"_s, u"settings_licenses"_s,
                                u"settings_keydialog"_s, u"sync_error"_s, u"sync_pairing"_s, u"sync_candidates"_s,
                                u"sync_connecting"_s, u"sync_connected"_s, u"sync_progress"_s}) {
        // The assignment keeps the token in the Shot, and the comparison turns it into success or
        // failure. name is captured by value because the lambda runs long after the loop.
        table.append({name, [name](Shot& shot) { return (shot.kept = managementscreens::show(shot.rig, name)) != nullptr; }});
    }
    // The drawer is shown at the narrow size alone; the empty braces keep the default options.
    table.append({u"sidebar"_s,
                  [](Shot& shot) {
                      shot.rig.click(shot.rig.item(u"menuButton"_s));
                      return waitFor([&] { return shot.app().appState()->isDrawerOpened(); });
                  },
                  {},
                  {{700, 900}}});
    // One row per state of the tab, false for the list and true for the settings of radio. Both
    // skip the 769 by 501 size.
    for (const bool settings : {false, true}) {
        table.append({settings ? u"pluginsettings"_s : u"myplugins"_s,
                      [settings](Shot& shot) { return showPluginsTab(shot.rig, settings); }, withScreenshotPlugins(),
                      {{700, 900}, {1600, 1000}}});
    }
    return table;
}

// QML warnings (from any thread) mark the shot under way as faulty; every message still prints.
std::atomic<bool> qmlWarned = false;
// The handler that was in place before; while this is still null, watchMessage() writes the
// message to stderr itself.
QtMessageHandler printMessage = nullptr;

void watchMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    static const QRegularExpression qml(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s);
    // Debug and info messages do not count, even when they name QML, and a warning counts only if
    // it matches: a TypeError from a .qml file does, a plain failed write does not.
    if (type != QtDebugMsg && type != QtInfoMsg && qml.match(text).hasMatch()) qmlWarned = true;
    if (printMessage) printMessage(type, context, text);
    else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

// Renders one screen at one size into the folder; the reason when it failed. The window is gone
// when it answers.
std::optional<QString> render(const Screen& screen, QSize size, const QString& folder) {
    // Each shot gets a window of its own, so no window state that a set-up changed is reused for
    // the next one.
    WindowRig rig(screen.options);
    if (!rig.start(size)) return u"the window did not start"_s;
    // Set-ups assume that start-up is over, so none runs before it.
    if (!waitFor([&] { return rig.app().appState()->isInitDone(); })) return u"the start-up chain did not end"_s;
    // Declared after rig and so destroyed before it. What the set-up kept can point into the rig's
    // states, as the sync token does, and must be released while they still exist.
    Shot shot{rig, size, nullptr};
    if (!screen.setUp(shot)) return u"the screen did not come up"_s;
    // Pictures arrive from the provider's threads.
    for (QQuickItem* picture : rig.items(u"customPictureImage"_s))
        if (!waitFor([&] { return picture->property("status").toInt() == 1; })) return u"a picture did not load"_s;
    // Reached only when each customPictureImage found has reported status 1, the value Qt's Image
    // uses for ready. For home at 700 by 900 the name is home_700x900.png.
    const QString file = folder + u'/' + screen.name + u'_' + QString::number(size.width()) + u'x' +
                         QString::number(size.height()) + u".png"_s;
    if (!rig.grab().save(file)) return u"could not write "_s + file;
    return std::nullopt;
}
} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    // Built before the QGuiApplication exists. That works because the rows hold only data and
    // callbacks; the drawing in coverJpeg(), for one, runs later, from a prepare step.
    const QList<Screen> table = screens();
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: screenshots <folder> [screen...]\n");
        return 2;
    }
    const QString folder = args.takeFirst();
    // The names are checked before anything is rendered, so a mistyped one ends the run at once,
    // with status 2 and the list of known names.
    for (const QString& name : args) {
        if (std::none_of(table.begin(), table.end(), [&](const Screen& s) { return s.name == name; })) {
            QStringList known;
            for (const Screen& s : table) known << s.name;
            std::fprintf(stderr, "no screen \"%s\"; the screens: %s\n", qPrintable(name), qPrintable(known.join(u' ')));
            return 2;
        }
    }
    // Offscreen, drawn by the software renderer and without sound unless the caller chose otherwise.
    for (const auto& [name, value] : {std::pair("QT_QPA_PLATFORM", "offscreen"), std::pair("QT_QUICK_BACKEND", "software"),
                                      std::pair("CORVANE_AUDIO_SINK", "fakesink")})
        if (!qEnvironmentVariableIsSet(name)) qputenv(name, value);
    // Made after the environment is set, as Qt picks its platform plugin when the application
    // object is created.
    QGuiApplication application(argc, argv);
    QCoreApplication::setApplicationName(u"Corvane"_s);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "could not make %s\n", qPrintable(folder));
        return 1;
    }
    printMessage = qInstallMessageHandler(watchMessage);
    int failed = 0;
    for (const Screen& screen : table) {
        // Rendering follows the table, not the command line, so a name given twice is still drawn
        // once. Without names everything is drawn.
        if (!args.isEmpty() && !args.contains(screen.name)) continue;
        for (const QSize size : screen.sizes) {
            // Cleared per shot, or one warning would fail all the shots after it.
            qmlWarned = false;
            std::optional<QString> failure = render(screen, size, folder);
            // Read after the window is gone, so warnings during its teardown count as well. An
            // earlier reason takes precedence, and the PNG stays in the folder even when a warning
            // fails the shot.
            if (!failure && qmlWarned) failure = u"a QML warning (above)"_s;
            if (!failure) continue;
            ++failed;
            std::fprintf(stderr, "FAIL %s %dx%d: %s\n", qPrintable(screen.name), size.width(), size.height(),
                         qPrintable(*failure));
        }
    }
    return failed == 0 ? 0 : 1;
}
