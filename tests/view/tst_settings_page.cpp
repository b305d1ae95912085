// The Settings page over the real window: its sub-pages and the back step, the switches as the
// settings file holds them (an unwritable file included), the language, clearing the caches, the
// log copies, the tail of the log with its colours, and the licences page. Any QML warning fails.
#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/Logger.h"
#include "logic/async.h"
#include "logic/lang/RuLang.h"
#include "logic/slowdown.h"
#include "logic/utils_host.h"
#include "states/AppState.h"
#include "view/LogTailModel.h"
#include "view/SettingsBridge.h"
#include "view/WindowHost.h"
#include "view/window_helpers.h"
#include "nonregular.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
// Upper limit of the polling waits, in milliseconds. They return as soon as their condition holds,
// so a larger value costs time only in a failing test.
constexpr int waitMs = 5000 * sanitizerSlowdown;

// The logger's switches and file as a test found them, put back when it ends.
struct LoggerSwitches {
    // The initialisers read the logger at construction, so this object must be declared before a
    // test changes a switch or the path.
    bool toFile = Logger::isLogToFile(), debug = Logger::isLogDebug(), trace = Logger::isLogTrace(),
         view = Logger::isLogView(), build = Logger::isLogBuild();
    QString path = Logger::logFilepath();
    ~LoggerSwitches() {
        // The argument order is build, debug, toFile, trace, view, which differs from the order of
        // the fields above. All five are bool, so a swapped pair would still compile.
        Logger::setLogLevels(build, debug, toFile, trace, view);
        Logger::setLogFilepath(path);
    }
};

// False means either that the switch is off or that no such switch is on the current page.
bool isChecked(WindowRig& rig, const QString& key) {
    QQuickItem* input = rig.item(u"settingSwitch_"_s + key);
    return input && input->property("isChecked").toBool();
}

// Toggles the switch of that key with a real click on its track.
void toggle(WindowRig& rig, const QString& key) {
    rig.grab();
    QQuickItem* input = rig.item(u"settingSwitch_"_s + key);
    // A failed check here records the failure and returns from toggle only; the calling test goes
    // on with its next line.
    QVERIFY2(input, qPrintable(key));
    const auto tracks = input->findChildren<QQuickItem*>(u"switchTrack"_s);
    QVERIFY(!tracks.isEmpty());
    rig.click(tracks.constFirst());
}

// The rig on the Settings page at that sub-page.
bool openSettings(WindowRig& rig, const QString& subPage = u"Main"_s, QSize size = {1600, 1000}) {
    // The page and sub-page calls need a started rig, so a failed start ends here and the caller's
    // QVERIFY reports it.
    if (!rig.start(size)) return false;
    rig.app().appState()->_pageOnTap(Pages::settings);
    rig.app().settingsPage()->openSubPage(subPage);
    // Any name other than Main and Log waits for the key bindings item. A new sub-page needs its
    // own case here, or the wait runs into its timeout.
    return QTest::qWaitFor([&] { return rig.item(subPage == u"Main"_s ? u"settingsMain"_s
                                                 : subPage == u"Log"_s ? u"settingsLog"_s : u"settingsKeyBindings"_s); },
                           waitMs);
}

// The returned path is good only while dir lives, because QTemporaryDir removes its folder when
// destroyed.
QString writeLog(const QTemporaryDir& dir, const QByteArray& bytes) {
    const QString path = dir.filePath(u"log.txt"_s);
    writeAll(path, bytes);
    return path;
}

// Counts from 1 and ends each line with a newline, so the number in a line's text is its position
// in the file. A count of 0 gives empty bytes.
QByteArray numberedLines(int count) {
    QByteArray bytes;
    for (int i = 1; i <= count; ++i) bytes += "line " + QByteArray::number(i) + '\n';
    return bytes;
}
} // namespace

// The logger's state is shared by the whole process. Tests that change it declare LoggerSwitches
// ahead of their WindowRig, so that destruction in reverse order takes the rig down first and puts
// the logger back afterwards.
class TestSettingsPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests. licensesPage depends on both steps: it expects this application
    // name as its title and at least two registered licences, so addLicense has to finish first.
    void initTestCase() {
        QCoreApplication::setApplicationName(u"Corvane"_s);
        waitForTask(addLicense());
    }
    void init() {
        // failOnWarning holds only until the current test function ends, so it is set in init,
        // which QtTest runs before each test and each data row. Warnings that do not match the
        // pattern do not fail a test here.
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }

    // ---- Sub-pages and back

    void backFromSubPage_data() {
        QTest::addColumn<QString>("subPage");
        QTest::addColumn<bool>("canBack");
        QTest::newRow("Main") << u"Main"_s << false;
        QTest::newRow("KeyBindings") << u"KeyBindings"_s << true;
        QTest::newRow("Log") << u"Log"_s << true;
    }
    void backFromSubPage() {
        QFETCH(QString, subPage);
        QFETCH(bool, canBack);
        WindowRig rig;
        QVERIFY(openSettings(rig, subPage));
        AppState& state = *rig.app().appState();
        QQuickItem* body = rig.item(u"settingsBody"_s);
        QQuickItem* column = rig.item(u"settingsSubPage"_s);
        QVERIFY(body && column);
        // The column is expected to be 32 narrower than the body, and on Main no wider than 700. A
        // body of 1000 gives 968 on Log and 700 on Main; a body of 600 gives 568 on both.
        const double full = body->width() - 32;
        QCOMPARE(column->width(), subPage == u"Main"_s ? std::min(700.0, full) : full);
        QCOMPARE(state.canBack(), canBack);
        // Back answers whether nothing was left to pop.
        QCOMPARE(state.back(), !canBack);
        // Holds for each row: from Log or KeyBindings back pops to Main and returns false, while
        // from Main there is nothing to pop, it returns true and the sub-page stays.
        QCOMPARE(rig.app().settingsPage()->currPage(), u"Main"_s);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"settingsMain"_s), waitMs);
        QVERIFY(!state.canBack());
    }

    void subPageButtons_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("subPage");
        QTest::newRow("Key bindings") << u"keyBindingsButton"_s << u"settingsKeyBindings"_s;
        QTest::newRow("For developers") << u"forDevelopersButton"_s << u"settingsLog"_s;
    }
    // openSettings reaches sub-pages by calling openSubPage directly. Here a real click on the
    // button has to lead there and leave a back step behind it.
    void subPageButtons() {
        QFETCH(QString, button);
        QFETCH(QString, subPage);
        WindowRig rig;
        QVERIFY(openSettings(rig));
        rig.grab();
        rig.click(rig.item(button));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(subPage), waitMs);
        QVERIFY(rig.app().appState()->canBack());
    }

    void volumeRowOnlyWhenNarrow_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("shown");
        QTest::newRow("narrow") << QSize(700, 900) << true;
        QTest::newRow("wide") << QSize(1600, 1000) << false;
    }
    void volumeRowOnlyWhenNarrow() {
        QFETCH(QSize, size);
        QFETCH(bool, shown);
        WindowRig rig;
        QVERIFY(openSettings(rig, u"Main"_s, size));
        // The row is in the item tree at both sizes, so the test reads its visibility rather than
        // looking for a missing item.
        QCOMPARE(rig.item(u"volumeRow"_s)->isVisible(), shown);
    }

    void musicFolderText() {
        WindowRig rig;
        QVERIFY(openSettings(rig));
        QCOMPARE(rig.item(u"musicDirText"_s)->property("text").toString(), rig.musicDir);
        // The folder is cleared directly in the config, so update() has to follow before the page
        // is read again. With no folder the text is just the pair of quotes.
        rig.config.musicSourceDirectory.reset();
        rig.app().appState()->update();
        QCOMPARE(rig.item(u"musicDirText"_s)->property("text").toString(), u"''"_s);
    }

    // ---- Switches

    // A plugin switch moves only when the file was written; a Log switch moves all the same.
    void unwritableSettingsFile() {
        LoggerSwitches kept;
        WindowRig rig;
        QVERIFY(openSettings(rig));
        const QString file = rig.config.configFilepath();
        // The file has to go first, because mkpath cannot make a folder under a name that a file
        // holds.
        QVERIFY(QFile::remove(file));
        QVERIFY(QDir().mkpath(file)); // root writes anywhere: a folder in the file's place
        toggle(rig, u"isAutoCheckPluginUpdates"_s);
        QVERIFY(!isChecked(rig, u"isAutoCheckPluginUpdates"_s));
        // The failed write must not leave the key in memory either, or the config would disagree
        // with the switch.
        QVERIFY(!rig.config.properties.contains("isAutoCheckPluginUpdates"));

        rig.app().settingsPage()->openSubPage(u"Log"_s);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"settingsLog"_s), waitMs);
        // Starts from off, so that a single toggle has to end at on.
        Logger::isLogDebug() = false;
        toggle(rig, u"logging.isLogDebug"_s);
        QTRY_VERIFY_WITH_TIMEOUT(isChecked(rig, u"logging.isLogDebug"_s), waitMs);
        QVERIFY(Logger::isLogDebug());
        // The fallback is the opposite of the expected value, so a key that was never stored fails
        // the check.
        QCOMPARE(rig.config.getBool("logging.isLogDebug", false), true);
    }

    void pluginSwitchSaves() {
        WindowRig rig;
        QVERIFY(openSettings(rig));
        // Pins the starting position, so that the one click below is known to switch it on.
        QVERIFY(!isChecked(rig, u"isAutoLoadPluginHomePage"_s));
        toggle(rig, u"isAutoLoadPluginHomePage"_s);
        QTRY_VERIFY_WITH_TIMEOUT(isChecked(rig, u"isAutoLoadPluginHomePage"_s), waitMs);
        // Parses the file from disk rather than asking rig.config, which would show only the value
        // in memory.
        const Json stored = Json::parse(readAll(rig.config.configFilepath()).toStdString());
        QCOMPARE(stored.value("isAutoLoadPluginHomePage", false), true);
    }

    // The logger writes its file unless told otherwise: the switch says so, and the first toggle stops it.
    void logToFileAbsentShowsOn() {
        LoggerSwitches kept;
        Logger::isLogToFile() = true;
        WindowRig rig;
        // The key has to be absent here, otherwise the switch could show on because of a stored
        // value.
        QVERIFY(!rig.config.properties.contains("logging.isLogToFile"));
        QVERIFY(openSettings(rig, u"Log"_s));
        QVERIFY(isChecked(rig, u"logging.isLogToFile"_s));
        toggle(rig, u"logging.isLogToFile"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!isChecked(rig, u"logging.isLogToFile"_s), waitMs);
        QVERIFY(!Logger::isLogToFile());
        QCOMPARE(rig.config.getBool("logging.isLogToFile", true), false);
        // The second toggle checks the way back: both the switch and the logger must be on again.
        toggle(rig, u"logging.isLogToFile"_s);
        QTRY_VERIFY_WITH_TIMEOUT(isChecked(rig, u"logging.isLogToFile"_s), waitMs);
        QVERIFY(Logger::isLogToFile());
    }

    // The view-level lines appear in the log as soon as the switch is on, without a restart.
    void logViewSwitchTakesEffectAtOnce() {
        LoggerSwitches kept;
        QTemporaryDir dir;
        const QString log = writeLog(dir, {});
        // Only toFile is true here. With the view level off, a View line can reach the file only
        // after the switch has been turned on.
        Logger::setLogLevels(false, false, true, false, false);
        Logger::setLogFilepath(log);
        WindowRig rig;
        QVERIFY(openSettings(rig, u"Log"_s));
        toggle(rig, u"logging.isLogView"_s);
        QTRY_VERIFY_WITH_TIMEOUT(isChecked(rig, u"logging.isLogView"_s), waitMs);
        // The toggle that turns the level on leaves no View line about itself; the next toggle is
        // the first one expected in the log.
        QVERIFY(!readAll(log).contains("View: logging.isLogView"));
        toggle(rig, u"isWatchPluginDirs"_s);
        QTRY_VERIFY_WITH_TIMEOUT(isChecked(rig, u"isWatchPluginDirs"_s), waitMs);
        // The file is read once without a retry, so the line must already be written when the
        // switch shows its new position.
        QVERIFY(readAll(log).contains("View: toggle watch plugins dir switch"));
    }

    // ---- Language

    void languageRelabelsThePage() {
        WindowRig rig;
        QVERIFY(openSettings(rig));
        rig.grab();
        QQuickItem* select = rig.item(u"languageSelect"_s);
        QVERIFY(select);
        // Emits the select's signal with index 1 instead of clicking through its list, so Russian
        // has to stay the second entry.
        QMetaObject::invokeMethod(select, "activated", Q_ARG(int, 1));
        const RuLang ru;
        // Only the first label is polled. Once it has changed, the other label, the stored
        // language and the select's own text are expected to have changed too.
        QTRY_COMPARE_WITH_TIMEOUT(rig.item(u"keyBindingsButton"_s)->property("text").toString(), ru.Key_bindings, waitMs);
        QCOMPARE(rig.item(u"clearCacheButton"_s)->property("text").toString(), ru.Clear);
        QCOMPARE(rig.config.getString("language", {}), ru.name);
        QCOMPARE(select->property("displayText").toString(), u"Русский"_s);
    }

    // ---- Cache

    void clearCache_data() {
        QTest::addColumn<QString>("tagCache");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("tag cache written") << u"file"_s << true;
        QTest::newRow("no tag cache") << u"none"_s << true;
        QTest::newRow("a folder in its place") << u"folder"_s << false;
    }
    void clearCache() {
        QFETCH(QString, tagCache);
        QFETCH(bool, cleared);
        WindowRig rig;
        QVERIFY(openSettings(rig));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        const QString cache = rig.config.cachedInfoFilepath();
        // The test does not create the tag cache here; it waits for the file to appear.
        if (tagCache == u"file"_s) QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(cache), waitMs);
        if (tagCache == u"none"_s && QFileInfo::exists(cache)) QVERIFY(QFile::remove(cache));
        if (tagCache == u"folder"_s) {
            // The wait ensures there is a file to remove; its name must be free before a folder
            // can take it.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(cache), waitMs);
            QVERIFY(QFile::remove(cache));
            QVERIFY(QDir().mkpath(cache));
        }
        const QString picture = rig.services->webFileCache.dir() + u"/kept.bin"_s;
        QVERIFY(QDir().mkpath(rig.services->webFileCache.dir()));
        QVERIFY(writeAll(picture, "bytes"));
        // The spy must exist before the click, since it records only signals emitted after it is
        // connected.
        QSignalSpy snack(&rig.host(), &WindowHost::snackBarRequested);
        rig.grab();
        rig.click(rig.item(u"clearCacheButton"_s));
        // One message is expected for the whole action, not one for each cache.
        QTRY_COMPARE_WITH_TIMEOUT(snack.size(), 1, waitMs);
        // The expected text is read from lang() at this moment, so the check does not depend on
        // which language is current.
        QCOMPARE(snack.first().first().toString(), cleared ? lang().Cache_cleared : lang().phrase__cache_errored);
        // The downloaded file must be gone in each row: a tag cache that cannot be removed does
        // not keep the web cache from being cleared.
        QVERIFY(!QFileInfo::exists(picture));
        if (cleared) QVERIFY(!QFileInfo(cache).isFile());
    }

    // ---- Log copies

    void copyLogToDownloads_data() {
        QTest::addColumn<bool>("folderExists");
        QTest::newRow("downloads folder") << true;
        QTest::newRow("no downloads folder") << false;
    }
    void copyLogToDownloads() {
        QFETCH(bool, folderExists);
        LoggerSwitches kept;
        QTemporaryDir dir;
        const QString log = writeLog(dir, "the log\n");
        Logger::isLogToFile() = false;
        Logger::setLogFilepath(log);
        const QString target = dir.filePath(u"Downloads"_s);
        if (folderExists) QVERIFY(QDir().mkpath(target));
        WindowRig rig;
        QVERIFY(openSettings(rig, u"Log"_s));
        // Points the copy at the temporary folder, so the click does not write to the user's real
        // one.
        rig.app().settingsPage()->downloadsDir = target;
        // Capturing starts once the page is open, so the output holds what the click prints and
        // not the start-up messages.
        StdoutCapture out;
        rig.grab();
        rig.click(rig.item(u"copyLogToDownloadsButton"_s));
        const QByteArray said = out.take();
        const QStringList copies = QDir(target).entryList({u"ky_log_*.txt"_s}, QDir::Files);
        // entryList gives an empty list for a folder that does not exist, so one comparison serves
        // both rows.
        QCOMPARE(copies.size(), folderExists ? 1 : 0);
        if (folderExists) {
            // The name holds six two-digit groups, as in ky_log_01-02-03_04-05-06.txt. Only the
            // shape is checked, as the time of the copy is not known in advance.
            QVERIFY(QRegularExpression(u"^ky_log_\\d\\d-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.txt$"_s).match(copies.first()).hasMatch());
            const QByteArray copy = readAll(target + u'/' + copies.first());
            QVERIFY(copy.startsWith("the log\n"));
            // The log may grow after the copy is made, so the copy has to be a prefix of it and
            // need not be equal.
            QVERIFY(readAll(log).startsWith(copy));
            QVERIFY(said.contains("Logfile Copied to: " + target.toUtf8()));
        } else {
            QVERIFY(said.contains("No dir: " + target.toUtf8()));
        }
    }

    void copyLogToClipboard() {
        WindowRig rig;
        // Goes to the path from the rig's config, and is written before openSettings starts the
        // rig.
        QVERIFY(writeAll(rig.config.logFilepath(), "line one\n\x1b[31mline two\x1b[0m\n"));
        QVERIFY(openSettings(rig, u"Log"_s));
        rig.grab();
        rig.click(rig.item(u"copyLogToClipboardButton"_s));
        // The clipboard gets the raw text with its colour codes, unlike the Log view, which strips
        // them.
        QCOMPARE(QGuiApplication::clipboard()->text(), u"line one\n\x1b[31mline two\x1b[0m\n"_s);
    }

    // ---- Log view

    void logTail_data() {
        QTest::addColumn<int>("lines");
        QTest::newRow("10 lines") << 10;
        QTest::newRow("600 lines") << 600;
    }
    void logTail() {
        QFETCH(int, lines);
        QTemporaryDir dir;
        const QList<LogLine> tail = readLogTail(writeLog(dir, numberedLines(lines)));
        const int shown = std::min(lines, 500);
        QCOMPARE(tail.size(), shown);
        QCOMPARE(tail.first().text, u"line "_s + QString::number(lines - shown + 1));
        QCOMPARE(tail.last().text, u"line "_s + QString::number(lines));
    }

    // Tens of megabytes: only the end is read, and the line cut by its start is not shown.
    void logTailOfLargeFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"log.txt"_s);
        {
            // The inner scope closes the file, which flushes what is still buffered before
            // readLogTail opens the path.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Each block is one line of 1000 bytes with its newline, and 51200 of them make
            // 51,200,000 bytes.
            const QByteArray block = QByteArray(999, 'x') + '\n';
            for (int i = 0; i < 50 * 1024; ++i) QVERIFY(file.write(block) == block.size());
            QVERIFY(file.write(numberedLines(3)) > 0);
        }
        const QList<LogLine> tail = readLogTail(path);
        QCOMPARE(tail.size(), 500);
        QCOMPARE(tail.last().text, u"line 3"_s);
        // The 500 lines are 497 long ones and the three numbered ones. A full 999 characters in
        // the first shows that no partial line got in.
        QCOMPARE(tail.first().text, QString(999, u'x'));
        // A window that starts inside a line drops that line.
        const QList<LogLine> cut = readLogTail(path, 500, 1010);
        // The numbered lines take 3 * 7 = 21 bytes, so a window of 1010 reaches 989 bytes into the
        // 1000-byte line before them. That line is incomplete and dropped, which leaves three.
        QCOMPARE(cut.size(), 3);
        QCOMPARE(cut.first().text, u"line 1"_s);
    }

    // Something else in the log file's place is not opened: a FIFO would hold the window.
    void logTailOfNonRegularFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO with a writer") << u"fifo"_s;
        QTest::newRow("folder") << u"folder"_s;
        QTest::newRow("dangling link") << u"dangling link"_s;
    }
    void logTailOfNonRegularFile() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"log.txt"_s);
        QVERIFY(placeNonRegular(path, kind));
        // The FIFO holds a line and a writer, so that even a reader that opens it goes on.
        int fifo = -1;
        if (kind == u"fifo"_s) {
            // Opened for reading as well as writing, because a non-blocking open for writing alone
            // fails while the FIFO has no reader.
            fifo = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
            QVERIFY(fifo >= 0);
            QCOMPARE(::write(fifo, "line\n", 5), 5);
        }
        // For the folder and the link fifo is still -1, and the guard closes nothing.
        const auto closing = qScopeGuard([fifo] { if (fifo >= 0) ::close(fifo); });
        // A path that cannot be read is reported by an exception and not by an empty list, so
        // callers can tell it from an empty log.
        QVERIFY_THROWS_EXCEPTION(AppException, readLogTail(path));
    }

    void logLineColours_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("text");
        // An index rather than a colour value: code 31 gives 1, code 35 gives 5, and -1 means that
        // the line has no colour of its own.
        QTest::addColumn<int>("color");
        QTest::newRow("red with reset") << QByteArray("App: \x1b[31mfailed\x1b[0m") << u"App: failed"_s << 1;
        QTest::newRow("no codes") << QByteArray("plain") << u"plain"_s << -1;
        // The table's order decides, not the place in the line.
        QTest::newRow("two colour codes") << QByteArray("\x1b[32mgreen \x1b[31mred\x1b[0m") << u"green red"_s << 1;
        // A repeated code is removed at each place it occurs, not just the first.
        QTest::newRow("magenta") << QByteArray("\x1b[35mm\x1b[35m\x1b[0m") << u"m"_s << 5;
        // Bold and 256-colour sequences are stripped from the text but do not set a colour.
        QTest::newRow("other sequences go") << QByteArray("\x1b[1mbold\x1b[22m \x1b[38;5;208mx") << u"bold x"_s << -1;
        QTest::newRow("markup stays text") << QByteArray("<b>x</b>") << u"<b>x</b>"_s << -1;
        // The literal is split because a hex escape takes in all the hex digits that follow it,
        // and b is one. The bad byte becomes the replacement character and its neighbours survive.
        QTest::newRow("invalid UTF-8") << QByteArray("a\xff" "b") << u"a\uFFFDb"_s << -1;
    }
    void logLineColours() {
        QFETCH(QByteArray, raw);
        QFETCH(QString, text);
        QFETCH(int, color);
        QTemporaryDir dir;
        const QList<LogLine> lines = readLogTail(writeLog(dir, raw + '\n'));
        // The closing newline ends the line and does not add an empty one after it.
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().text, text);
        QCOMPARE(lines.first().color, color);
    }

    // The Log sub-page shows the tail at once, each line as plain text in its colour, from the bottom.
    void logViewOnThePage() {
        LoggerSwitches kept;
        QTemporaryDir dir;
        // With the red line below this makes 600 lines, 100 more than the view shows, and the red
        // one is the last.
        QByteArray bytes = numberedLines(599);
        bytes += "\x1b[31m<b>red</b>\x1b[0m\n";
        // Off first: the lines kept so far are dropped rather than written after ours.
        Logger::isLogToFile() = false;
        Logger::setLogFilepath(writeLog(dir, bytes));
        WindowRig rig;
        QVERIFY(openSettings(rig, u"Log"_s));
        QQuickItem* list = rig.item(u"logList"_s);
        QVERIFY(list);
        QCOMPARE(list->property("count").toInt(), 500);
        QTRY_VERIFY_WITH_TIMEOUT(list->property("atYEnd").toBool(), waitMs);
        QQuickItem* last = nullptr;
        // A list view creates items only for the lines in or near its visible part, so the search
        // comes after the list has reached its end and asks for the items afresh on each try.
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            for (QQuickItem* line : rig.items(u"logLine"_s))
                if (line->property("text").toString() == u"<b>red</b>"_s) last = line;
            return last != nullptr;
        }(), waitMs);
        // As plain text the tags show as characters; as rich text they would turn into bold.
        QCOMPARE(last->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(last->property("color").value<QColor>(), QColor(0xF4, 0x43, 0x36));
    }

    void logViewWithoutFile() {
        LoggerSwitches kept;
        Logger::isLogToFile() = false;
        Logger::setLogFilepath(u"/nonexistent/log.txt"_s);
        WindowRig rig;
        // The message is printed while the sub-page opens, so capturing has to start before
        // openSettings.
        StdoutCapture out;
        QVERIFY(openSettings(rig, u"Log"_s));
        // The page still opens when the log cannot be read, with an empty list.
        QCOMPARE(rig.item(u"logList"_s)->property("count").toInt(), 0);
        QVERIFY(out.take().contains("Exception (_LogText)"));
    }

    // ---- Licences

    void licensesPage_data() {
        QTest::addColumn<QString>("how");
        // This value is also the name of the item to click: the last branch of the test passes it
        // to rig.item. The other three values are matched by name.
        QTest::newRow("close button") << u"licensesClose"_s;
        QTest::newRow("escape") << u"escape"_s;
        QTest::newRow("back button") << u"back"_s;
        QTest::newRow("back key binding") << u"binding"_s;
    }
    void licensesPage() {
        QFETCH(QString, how);
        WindowRig rig;
        QVERIFY(openSettings(rig));
        rig.grab();
        rig.click(rig.item(u"licensesButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"licensesPage"_s), waitMs);
        QCOMPARE(rig.host().routeNames(), QStringList{u"LicensesPage"_s});
        QCOMPARE(rig.item(u"licensesTitle"_s)->property("text").toString(), u"Corvane"_s);
        QCOMPARE(rig.item(u"licensesLogo"_s)->size(), QSizeF(50, 50));
        const QList<LicenseEntry>& registered = registeredLicenses();
        // With two or more entries the count below shows that the list holds more than the first
        // licence.
        QVERIFY(registered.size() >= 2);
        QQuickItem* list = rig.item(u"licensesList"_s);
        QCOMPARE(list->property("count").toInt(), int(registered.size()));
        rig.grab();
        // The first entry of the list is the one compared, so the page must keep the order in
        // which the licences were registered.
        QCOMPARE(rig.item(u"licensePackages"_s)->property("text").toString(), registered.first().packages.join(u", "_s));
        QCOMPARE(rig.item(u"licenseText"_s)->property("text").toString(), registered.first().text);
        if (how == u"escape"_s) rig.key(Qt::Key_Escape);
        else if (how == u"back"_s) QTest::mouseClick(rig.window(), Qt::BackButton, {}, QPoint(300, 300));
        else if (how == u"binding"_s) rig.key(Qt::Key_O, Qt::ControlModifier);
        else rig.click(rig.item(how));
        QTRY_COMPARE_WITH_TIMEOUT(rig.host().routeCount(), 0, waitMs);
        // Only the page went: the Settings page is where it was.
        QCOMPARE(rig.app().appState()->page(), Pages::settings);
    }

    // The expected text is written out in full, so it has to be updated together with the stamp
    // that the page shows.
    void buildStamp() {
        WindowRig rig;
        QVERIFY(openSettings(rig));
        QCOMPARE(rig.item(u"buildStamp"_s)->property("text").toString(),
                 u"Build: \"Version: 1.3.1; Datetime: 2026_09_23-20:12; Mode: prod\"."_s);
    }
};

// The moc include below has to stay, because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestSettingsPage)
#include "tst_settings_page.moc"
