// The Plugins page's catalogue: the result list's reading of the server's answers (pages, sorts,
// cards), the info page's lines and Markdown, and, through the real window against a plugin server
// on 127.0.0.1, queries, suggestions, errors, stale answers, the server list, downloads, the info
// page, the back step and the notice. Any QML warning fails the test.
#include "logic/Config.h"
#include "logic/Logger.h"
#include "logic/async.h"
#include "logic/lang/EnLang.h"
#include "logic/lang/Lang.h"
#include "logic/plugins/PluginManager.h"
#include "logic/slowdown.h"
#include "plugins/plugin_server_helpers.h"
#include "states/AppState.h"
#include "states/AppearanceState.h"
#include "states/FocusManagerState.h"
#include "view/PluginsCatalogue.h"
#include "view/WindowHost.h"
#include "view/window_helpers.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QUrlQuery>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// Checks the catalogue on two levels: functions that turn a server's JSON into page buttons, sort
// choices, cards, info lines and HTML, and the real window driven by clicks and keys. A window
// test fills a local server, stores its URL in the rig's config, opens the tab and acts. It then
// compares what the items show, what the page state holds and which requests the server recorded.
// Answers arrive through the event loop, so tests wait for a returned task or poll the display
// before comparing. The server is declared before the rig, so it outlives the window that talks to
// it.
constexpr int waitMs = 5000 * sanitizerSlowdown;

Json parsed(const char* text) { return Json::parse(text); }

// Log lines written while it lives.
class LogCapture {
public:
    // Logger's target is global, so the old flag and path are read before either is replaced.
    // Captures that nest unwind correctly because each restores what it found.
    LogCapture() {
        _wasToFile = Logger::isLogToFile();
        _oldPath = Logger::logFilepath();
        Logger::isLogToFile() = true;
        Logger::setLogFilepath(_dir.filePath(u"log.txt"_s));
    }
    // The destructor body runs before the members are destroyed, so the logger is pointed away
    // from the temporary folder before that folder is deleted.
    ~LogCapture() {
        Logger::setLogFilepath(_oldPath);
        Logger::isLogToFile() = _wasToFile;
    }
    // Reads the whole file anew on each call, so a test can poll it while lines are still
    // arriving. A file that cannot be opened, for instance because nothing was logged, reads as
    // empty text, which counts as zero matches.
    QString text() const {
        QFile file(_dir.filePath(u"log.txt"_s));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    // Removes its folder and the log on destruction, so the text has to be read while the capture
    // lives.
    QTemporaryDir _dir;
    bool _wasToFile = false;
    QString _oldPath;
};

// A plugin server under "/api": catalogue pages of `limit` with two sort choices (a search keeps
// the entries whose name holds it), details, suggestions, archives. An answer for a search in
// `delayFor` comes that much later.
struct CatalogueServer {
    // Read at the time of each request, so a test may fill it after the server is up, as long as
    // that happens before the query it matters to.
    Json catalogue = Json::array();
    // Entries per page. With the default of 2, five entries make three pages: 2, 2 and 1.
    int limit = 2;
    // The choices are only advertised: answer() does not reorder the entries by them. Tests
    // therefore check the order_by of the request, and the order of the cards stays that of the
    // catalogue.
    Json sortBy = parsed(R"([{"order_by": "downloads", "order_direction": "desc", "text": "Popular"},
                             {"order_by": "published_at", "order_direction": "desc", "text": "Newest"}])");
    // Milliseconds by decoded search text. A search that is not listed gets 0, so one query can be
    // held back while a later one overtakes it.
    QMap<QString, int> delayFor;
    QMap<QString, Json> details;
    // Keyed by file name with its extension, such as "radio.zip". A name that is not here is
    // answered with 404.
    QMap<QString, TestResponse> archives;
    Json versions = Json::array();
    // Declared last, so the data its handler reads exists before it starts and is destroyed after
    // it stops. The handler keeps a pointer to this object, so the struct must stay where it was
    // created.
    TestHttpServer http{[this](const TestRequest& request) { return answer(request); }};

    QString url() const { return http.url(u"/api"_s); }
    // Returns the query part of each recorded request for one endpoint, in the recorded order;
    // tests take the last one as the latest. The path is compared whole, so "plugin" does not pick
    // up requests for "plugins".
    QList<QUrlQuery> queries(const QString& endpoint) const {
        QList<QUrlQuery> found;
        for (const TestRequest& request : http.requests) {
            const QUrl target(QString::fromLatin1(request.target));
            if (target.path() == u"/api/"_s + endpoint) found << QUrlQuery(target);
        }
        return found;
    }
    int hits(const QString& path) const { return http.hits(("/api/" + path).toUtf8()); }

    // Routes by path without the query part. It is const: the answers depend on the request and on
    // the data the test has set, not on earlier requests. An unknown path gets a 404 with null
    // data.
    TestResponse answer(const TestRequest& request) const {
        const QUrl target(QString::fromLatin1(request.target));
        const QUrlQuery query(target);
        const QString path = target.path();
        if (path == u"/api/plugins"_s) {
            // Fully decoded, because the text is compared with entry names and used as the key of
            // delayFor.
            const QString search = query.queryItemValue(u"search"_s, QUrl::FullyDecoded);
            Json matching = Json::array();
            // An empty search keeps the whole catalogue without looking at names. Otherwise the
            // match is a case-sensitive substring: "rock" keeps "rock-radio", "rock-lyrics" and
            // "rock-fm".
            for (const Json& entry : catalogue)
                if (search.isEmpty() || catalogue::textForm(entry["name"]).contains(search)) matching.push_back(entry);
            const int page = query.queryItemValue(u"page"_s).toInt();
            Json plugins = Json::array();
            // Pages count from 1: page 2 with limit 2 covers indexes 2 and 3, and page 3 of five
            // entries holds index 4 alone. A missing page reads as 0, starts at a negative index
            // and yields an empty list.
            for (int i = (page - 1) * limit; i >= 0 && i < page * limit && i < int(matching.size()); ++i)
                plugins.push_back(matching[size_t(i)]);
            // The count is that of the matches before paging, not of the entries sent, since the
            // page buttons are worked out from it.
            TestResponse response = jsonResponse(
                Json{{"data", Json{{"plugins", plugins}, {"count", matching.size()}, {"limit", limit}, {"sort_by", sortBy}}}});
            response.delayMs = delayFor.value(search);
            return response;
        }
        if (path == u"/api/plugin"_s) {
            const QString name = query.queryItemValue(u"name"_s, QUrl::FullyDecoded);
            if (details.contains(name)) return jsonResponse(Json{{"data", details.value(name)}});
            return jsonResponse(Json{{"data", nullptr}}, 404);
        }
        if (path == u"/api/suggestions"_s) {
            // The suggestions echo the search text, so a test can tell from the shown suggestions
            // which request they answer.
            const std::string text = query.queryItemValue(u"search"_s, QUrl::FullyDecoded).toStdString();
            return jsonResponse(Json{{"data", Json::array({text + " one", text + " two"})}});
        }
        if (path == u"/api/plugins_versions"_s) return jsonResponse(Json{{"data", versions}});
        if (path.startsWith(u"/api/storage/"_s)) {
            // 13 is the length of "/api/storage/", so what remains is the file name, decoded to
            // match the keys of archives.
            const QString file = QUrl::fromPercentEncoding(path.mid(13).toLatin1());
            if (archives.contains(file)) return archives.value(file);
            TestResponse missing;
            missing.status = 404;
            missing.body = "no such archive";
            return missing;
        }
        return jsonResponse(Json{{"data", nullptr}}, 404);
    }
};

Json entry(const std::string& name) {
    return Json{{"name", name}, {"title", "Title of " + name}, {"descr", "About " + name}, {"downloads", 7}, {"author", "ann"}};
}

TestResponse archiveResponse(const QByteArray& bytes) {
    TestResponse response;
    response.body = bytes;
    return response;
}

// The stored server list and selection.
void storeServers(Config& config, const QStringList& urls, int selected) {
    // The built-in server is not part of this list but holds index 0 in the selection. So with
    // URLs a, b and c, a selected value of 2 means b.
    Json list = Json::array();
    for (const QString& url : urls) list.push_back(url.toStdString());
    config.saveProperty("pluginsServerUrlList", list);
    config.saveProperty("pluginsServerUrlIdx", selected);
}

// Reads one property from each item in the order given. Suggestions are read through "modelData"
// instead of "text"; a property the item lacks gives an empty string.
QStringList texts(const QList<QQuickItem*>& items, const char* property = "text") {
    QStringList found;
    for (const QQuickItem* item : items) found << item->property(property).toString();
    return found;
}

// "<:4 1:1 ...:- [5] 6:6": each page button's text and target; the selected one in brackets.
QString boxesText(const QList<catalogue::PageBox>& boxes) {
    QStringList parts;
    for (const catalogue::PageBox& box : boxes) {
        if (box.selected) parts << u'[' + box.text + u']';
        else parts << box.text + u':' + (box.target ? QString::number(*box.target) : u"-"_s);
    }
    return parts.join(u' ');
}

// The keys go to whatever item has focus in the window, so the caller has to wait for active focus
// first. toLatin1 turns a character outside Latin-1 into 0, so the text has to stay within that
// set.
void typeText(QWindow* window, const QString& text) {
    for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
}

// Lets a test compare what a reader would see instead of the exact HTML. Entities are decoded and
// line breaks become newlines.
QString plainOf(const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}
} // namespace

class TestPluginsCatalogue : public QObject {
    Q_OBJECT

    // The window on the Plugins page's catalogue tab, with `server` as the selected server.
    bool openCatalogue(WindowRig& rig, const QString& url, QSize size = {1600, 1000}) {
        // Index 1 is the first stored server, as 0 is the built-in one.
        storeServers(rig.config, {url}, 1);
        // Saved before the page is opened; without it the notice would stand in front of the
        // catalogue, as the notice() test shows.
        rig.config.saveProperty("isPluginsDisclaimerRead_v2", true);
        if (!rig.start(size)) return false;
        // The sidebar is tapped only once start-up has finished. Each wait returns false on
        // timeout, so the caller's QVERIFY stops the test there.
        if (!QTest::qWaitFor([&rig] { return rig.app().appState()->isInitDone(); }, waitMs)) return false;
        rig.app().appState()->tapSidebar(int(Pages::plugins));
        catalogueOf(rig)->setTab(PluginsPages::browsePluginsTab);
        return QTest::qWaitFor([&rig] { return rig.item(u"browsePlugins"_s) != nullptr; }, waitMs);
    }
    static PluginsCatalogue* catalogueOf(WindowRig& rig) { return rig.app().pluginsCatalogue(); }
    static PluginsPages& pagesOf(WindowRig& rig) { return rig.app().appState()->pluginsPages(); }
    // False both for an item that does not exist and for one that is hidden. Where a test needs
    // the item to be gone, it checks rig.item() for null instead.
    static bool shows(WindowRig& rig, const QString& name) {
        QQuickItem* item = rig.item(name);
        return item && item->isVisible();
    }

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    // Runs before every test function and every data row. Setting English here undoes a language
    // left behind by a test that stopped halfway, and the warning filter is set again because it
    // holds for one test run at a time.
    void init() {
        setCurrentLang(std::make_shared<EnLang>());
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }

    // ---- The result list's reading of an answer

    void pagination_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("boxes");
        // 100 entries at 10 a page make 10 pages. Around page 5 stand its neighbours 4 and 6, then
        // the first and last page; pages 2 to 3 and 7 to 9 become gaps. The arrows lead to 4 and
        // 6.
        QTest::newRow("5 of 10") << 5 << 100 << 10 << "<:4 1:1 ...:- 4:4 [5] 6:6 ...:- 10:10 >:6";
        QTest::newRow("1 of 1") << 1 << 3 << 10 << "[1]";
        // 45 divided by 20 is rounded up to 3 pages, the last one holding 5 entries.
        QTest::newRow("2 of 3") << 2 << 45 << 20 << "<:1 1:1 [2] 3:3 >:3";
        // No gaps here: pages 2 and 4 are neighbours of 3 and touch the first and last page
        // directly.
        QTest::newRow("3 of 5") << 3 << 50 << 10 << "<:2 1:1 2:2 [3] 4:4 5:5 >:4";
        QTest::newRow("1 of 3") << 1 << 45 << 20 << "[1] 2:2 3:3 >:2";
        // An empty result still has one page, so the selected page 1 exists and there are no
        // arrows.
        QTest::newRow("count 0") << 1 << 0 << 20 << "[1]";
        // On the last page there is no ">" arrow. The one gap stands for pages 2 to 8.
        QTest::newRow("last of 10") << 10 << 100 << 10 << "<:9 1:1 ...:- 9:9 [10]";
    }
    void pagination() {
        QFETCH(int, page);
        QFETCH(int, count);
        QFETCH(int, limit);
        QFETCH(QString, boxes);
        QCOMPARE(boxesText(catalogue::paginationBoxes(page, catalogue::pageCount(count, limit))), boxes);
    }

    void answerValidity_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("valid");
        QTest::newRow("whole") << R"({"plugins": [], "count": 0, "limit": 20})" << true;
        QTest::newRow("no plugins") << R"({"count": 3, "limit": 20})" << false;
        QTest::newRow("plugins not a list") << R"({"plugins": {}, "count": 3, "limit": 20})" << false;
        QTest::newRow("no count") << R"({"plugins": [], "limit": 20})" << false;
        QTest::newRow("negative count") << R"({"plugins": [], "count": -1, "limit": 20})" << false;
        QTest::newRow("count as text") << R"({"plugins": [], "count": "3", "limit": 20})" << false;
        // The limit is the divisor of the page count, so zero has to be refused before any page is
        // worked out.
        QTest::newRow("limit 0") << R"({"plugins": [], "count": 3, "limit": 0})" << false;
        QTest::newRow("no limit") << R"({"plugins": [], "count": 3})" << false;
        QTest::newRow("real limit") << R"({"plugins": [], "count": 3, "limit": 2.5})" << false;
        QTest::newRow("a list") << R"([])" << false;
    }
    void answerValidity() {
        QFETCH(QString, answer);
        QFETCH(bool, valid);
        // catalogueAnswerError gives an error or nothing, so the negation turns "no error" into
        // true.
        QCOMPARE(!catalogue::catalogueAnswerError(Json::parse(answer.toStdString())), valid);
    }

    void sortChoices_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<int>("badLogged");
        // A server without sort choices is normal: neither a missing key nor an empty list writes
        // a log line.
        QTest::newRow("absent") << R"({})" << QStringList() << 0;
        QTest::newRow("empty") << R"({"sort_by": []})" << QStringList() << 0;
        QTest::newRow("two") << R"({"sort_by": [{"order_by": "a", "order_direction": "asc", "text": "A"},
                                               {"order_by": "b", "order_direction": "desc", "text": "B"}]})"
                             << QStringList{u"A"_s, u"B"_s} << 0;
        QTest::newRow("bad first, good second")
            << R"({"sort_by": [{"order_by": 1, "order_direction": "asc", "text": "A"},
                               {"order_by": "b", "order_direction": "desc", "text": "B"}]})"
            << QStringList{u"B"_s} << 1;
        // Two bad entries follow the good one: a plain string and an object without direction and
        // text. Each is logged by itself, hence 2, and the good one is kept.
        QTest::newRow("good first, bad later")
            << R"({"sort_by": [{"order_by": "a", "order_direction": "asc", "text": "A"}, "b", {"order_by": "c"}]})"
            << QStringList{u"A"_s} << 2;
        // A value that is not a list is reported once as a whole, not once per character or entry.
        QTest::newRow("not a list") << R"({"sort_by": "downloads"})" << QStringList() << 1;
    }
    void sortChoices() {
        QFETCH(QString, answer);
        QFETCH(QStringList, labels);
        QFETCH(int, badLogged);
        // Has to be alive before sortChoices runs, since the lines are counted from its file. A
        // skipped entry leaves no trace in the returned list, so the log is where the skipping can
        // be seen.
        LogCapture log;
        Logger logger(u"test: "_s);
        QStringList found;
        for (const catalogue::SortChoice& choice : catalogue::sortChoices(Json::parse(answer.toStdString()), logger))
            found << choice.text;
        QCOMPARE(found, labels);
        QCOMPARE(int(log.text().count(u"Bad sortBy structure"_s)), badLogged);
    }

    void cards_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("nameIsText");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("descr");
        QTest::addColumn<QString>("downloads");
        QTest::addColumn<QString>("author");
        // The long title wins over the title and the localized description over the plain one. The
        // number 12 becomes the text "12".
        QTest::newRow("whole") << R"({"name": "radio", "title": "T", "longtitle": "Long", "descr": "D",
                                      "langs_descr": "Д", "downloads": 12, "author": "ann"})"
                               << "radio" << true << "Long" << "Д" << "12" << "ann";
        // The order for the title is localized long title, long title, title. A null localized
        // description counts as absent, so "D" is used. Missing downloads read as "null", and a
        // missing author leaves the optional empty.
        QTest::newRow("localized long title first")
            << R"({"name": "radio", "title": "T", "longtitle": "Long", "langs_longtitle": "Длинный", "descr": "D",
                   "langs_descr": null})"
            << "radio" << true << "Длинный" << "D" << "null" << "<none>";
        // The name 42 can be shown, but nameIsText is false, which marks a card whose buttons must
        // not send requests. Downloads given as the text "5" lose their quotes.
        QTest::newRow("numeric name, no author") << R"({"name": 42, "title": "T", "descr": "D", "downloads": "5"})"
                                                 << "42" << false << "T" << "D" << "5" << "<none>";
        // Bad types do not fail the card: the number 7 becomes "7", the list is shown as its JSON
        // text, and a null author counts as none. A missing name gives an empty text and
        // nameIsText false.
        QTest::newRow("mistyped fields") << R"({"title": 7, "descr": ["x"], "author": null})"
                                         << "" << false << "7" << R"(["x"])" << "null" << "<none>";
    }
    void cards() {
        QFETCH(QString, entry);
        QFETCH(QString, name);
        QFETCH(bool, nameIsText);
        QFETCH(QString, title);
        QFETCH(QString, descr);
        QFETCH(QString, downloads);
        QFETCH(QString, author);
        const catalogue::PluginCard card = catalogue::pluginCard(Json::parse(entry.toStdString()));
        QCOMPARE(card.name, name);
        QCOMPARE(card.nameIsText, nameIsText);
        QCOMPARE(card.title, title);
        QCOMPARE(card.descr, descr);
        QCOMPARE(card.downloads, downloads);
        // The marker makes an absent author comparable as text and keeps it apart from an author
        // that is an empty string.
        QCOMPARE(card.author.value_or(u"<none>"_s), author);
    }

    // ---- The info page's lines and description

    void infoLines_data() {
        QTest::addColumn<QString>("details");
        QTest::addColumn<QStringList>("lines");
        // Ends with a comma, so every row has to add at least one more key and the closing brace.
        const QString base = uR"("name": "radio", "title": "T", "descr": "D", )"_s;
        // mid(1) cuts the opening brace off the dumped object, so base and the dump join into one
        // object. The size 1536 is 1.5 times 1024, shown as "1.50 KB". Title and description give
        // no lines of their own.
        QTest::newRow("whole")
            << u"{"_s + base +
                   QString::fromStdString(Json{{"longtitle", "Long"}, {"version", "1.2.0"}, {"minimum_app_version", "1.3.0"},
                                               {"permissions", "network"}, {"homepage", "https:/" "/radio.example"},
                                               {"repository", "https:/" "/git.example/r"}, {"author", "ann"},
                                               {"published_at", "2026-01-02"}, {"unpacked_size", 1536}, {"downloads", 12}}
                                              .dump()).mid(1)
            << QStringList{u"Long title: Long"_s, u"Version: 1.2.0"_s, u"Minimum app version: 1.3.0"_s,
                           u"Permissions: network"_s, u"Homepage: https://radio.example"_s,
                           u"Repository: https://git.example/r"_s, u"Author: ann"_s, u"Published at: 2026-01-02"_s,
                           u"Unpacked size: 1.50 KB"_s, u"Downloads: 12"_s};
        // Fields differ in how they treat absence. The two versions show "null", permissions show
        // the bad-value mark and a null author becomes the deleted user. An empty homepage and
        // missing repository, date and downloads give no line. A size of 0 is written in bytes,
        // without decimals.
        QTest::newRow("bare: no author, permissions or version")
            << u"{"_s + base + uR"("unpacked_size": 0, "homepage": "", "author": null})"_s
            << QStringList{u"Version: null"_s, u"Minimum app version: null"_s, u"Permissions: <Bad_value>"_s,
                           u"Author: <Deleted User>"_s, u"Unpacked size: 0 Bytes"_s};
        // An empty author hides its line, unlike a null one. Empty permissions are valid and keep
        // their line, with nothing after the label. Downloads of 0 are shown, and 1048576 is 1024
        // times 1024, so "1.00 MB".
        QTest::newRow("empty author hidden, numeric version, a megabyte")
            << u"{"_s + base + uR"("version": 3, "permissions": "", "author": "", "unpacked_size": 1048576, "downloads": 0})"_s
            << QStringList{u"Version: 3"_s, u"Minimum app version: null"_s, u"Permissions: "_s,
                           u"Unpacked size: 1.00 MB"_s, u"Downloads: 0"_s};
        // A size given as text and permissions given as a number both show the bad-value mark. The
        // missing author is treated like a null one.
        QTest::newRow("mistyped size") << u"{"_s + base + uR"("unpacked_size": "big", "permissions": 5})"_s
                                       << QStringList{u"Version: null"_s, u"Minimum app version: null"_s,
                                                      u"Permissions: <Bad_value>"_s, u"Author: <Deleted User>"_s,
                                                      u"Unpacked size: <Bad_value>"_s};
    }
    void infoLines() {
        QFETCH(QString, details);
        QFETCH(QStringList, lines);
        QStringList found;
        for (const catalogue::InfoLine& line : catalogue::pluginInfoView(Json::parse(details.toStdString())).lines)
            found << line.label + u": "_s + line.value;
        QCOMPARE(found, lines);
    }

    void description_data() {
        QTest::addColumn<QString>("details");
        QTest::addColumn<bool>("markdown");
        QTest::addColumn<bool>("hasDescr");
        QTest::addColumn<QString>("text");
        QTest::newRow("Markdown first") << R"({"readme_md": "**bold**", "descr": "plain"})" << true << true << "bold";
        // Without Markdown the description is kept as plain text, so its tags are shown literally
        // and not interpreted.
        QTest::newRow("no Markdown: plain text") << R"({"descr": "plain <b>x</b>"})" << false << true << "plain <b>x</b>";
        // An empty readme counts as no Markdown; the localized description is then preferred over
        // the plain one.
        QTest::newRow("empty Markdown: localized plain") << R"({"readme_md": "", "descr": "d", "langs_descr": "д"})"
                                                         << false << true << "д";
        QTest::newRow("nothing at all") << R"({"readme_md": "", "descr": ""})" << false << false << "";
    }
    void description() {
        QFETCH(QString, details);
        QFETCH(bool, markdown);
        QFETCH(bool, hasDescr);
        QFETCH(QString, text);
        const catalogue::PluginInfoView view = catalogue::pluginInfoView(Json::parse(details.toStdString()));
        QCOMPARE(view.isMarkdown, markdown);
        QCOMPARE(view.hasDescr(), hasDescr);
        // The Markdown case fills descrHtml, which is compared as rendered text; the other case is
        // compared with descrText exactly as it came.
        QCOMPARE(markdown ? plainOf(view.descrHtml).trimmed() : view.descrText, text);
    }

    // Raw HTML stays text, "<br>" breaks the line, pictures show their alt text and are never
    // named to the text view, and links keep their address.
    void markdown_data() {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<QStringList>("present");
        // The absent text is the escaped form of the tag: it would appear if the break were
        // treated like other raw HTML.
        QTest::newRow("br between two words") << "one<br>two" << "one\ntwo" << QStringList{u"&lt;br"_s} << QStringList();
        // The reader sees the script tag as ordinary text. That holds because the HTML carries it
        // escaped, so the unescaped form must be absent and the escaped one present.
        QTest::newRow("raw script") << "<script>alert(1)</script> hi" << "<script>alert(1)</script> hi"
                                    << QStringList{u"<script"_s} << QStringList{u"&lt;script&gt;"_s};
        QTest::newRow("raw img") << "<img src=\"http://127.0.0.1:1/x.png\">" << "<img src=\"http://127.0.0.1:1/x.png\">"
                                 << QStringList{u"<img"_s} << QStringList();
        QTest::newRow("markdown picture") << "see ![the logo](http://127.0.0.1:1/logo.png) here" << "see the logo here"
                                          << QStringList{u"<img"_s, u"logo.png"_s} << QStringList();
        QTest::newRow("link") << "[site](https://example.org/a?b=1)" << "site" << QStringList()
                              << QStringList{u"href=\"https://example.org/a?b=1\""_s};
        // The address contains a double quote. Copied unchanged into the href it would end the
        // attribute and start a new one, so the quote followed by "onclick" must not appear in the
        // HTML.
        QTest::newRow("quote in a link") << "[x](<https://example.org/\"onclick=\"a>)" << "x"
                                         << QStringList{u"\"onclick"_s} << QStringList();
    }
    void markdown() {
        QFETCH(QString, markdown);
        QFETCH(QString, plain);
        QFETCH(QStringList, absent);
        QFETCH(QStringList, present);
        const QString html = catalogue::markdownToHtml(markdown);
        QCOMPARE(plainOf(html).trimmed(), plain);
        // Unwanted text is looked for without regard to case, since HTML tag names may be written
        // either way. Wanted text has to match exactly.
        for (const QString& text : absent) QVERIFY2(!html.contains(text, Qt::CaseInsensitive), qPrintable(text));
        for (const QString& text : present) QVERIFY2(html.contains(text), qPrintable(text));
    }

    void markdownIsCut() {
        // The letter "a" takes one byte, so the byte limit and the character count are the same
        // number. Input three times the limit has to come out at exactly the limit.
        const QString html = catalogue::markdownToHtml(QString(3 * catalogue::maxMarkdownBytes, u'a'));
        QVERIFY(plainOf(html).trimmed().size() == catalogue::maxMarkdownBytes);
    }

    void serverUrls_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://plugins.example/api" << true;
        QTest::newRow("local http") << "http://127.0.0.1:8080/api" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("ftp") << "ftp://x" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        // The scheme is accepted but there is no host between the slashes, so a check of the
        // scheme alone would not be enough.
        QTest::newRow("no host") << "http:///api" << false;
        QTest::newRow("relative") << "plugins.example/api" << false;
    }
    void serverUrls() {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        QCOMPARE(catalogue::isCatalogueServerUrl(url), accepted);
    }

    // ---- The server list, without the window

    void removeServer_data() {
        QTest::addColumn<int>("removed");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<int>("selected");
        // The selection is 2, which is b. Once a is gone b sits at index 1, so the index moves
        // down to keep the same server chosen.
        QTest::newRow("before the selected one") << 1 << QStringList{u"http://b/"_s, u"http://c/"_s} << 1;
        // When the chosen server itself goes, the selection falls back to the built-in one and
        // does not slide to its neighbour c.
        QTest::newRow("the selected one") << 2 << QStringList{u"http://a/"_s, u"http://c/"_s} << 0;
        QTest::newRow("after the selected one") << 3 << QStringList{u"http://a/"_s, u"http://b/"_s} << 2;
        // Index 0 has no entry in the stored list. The call must leave both the list and the
        // selection as they were.
        QTest::newRow("the built-in one: refused") << 0 << QStringList{u"http://a/"_s, u"http://b/"_s, u"http://c/"_s} << 2;
    }
    void removeServer() {
        QFETCH(int, removed);
        QFETCH(QStringList, left);
        QFETCH(int, selected);
        WindowRig rig;
        storeServers(rig.config, {u"http://a/"_s, u"http://b/"_s, u"http://c/"_s}, 2);
        // A second catalogue on the rig's config and states; the window is not started, so just
        // the list handling is exercised.
        PluginsCatalogue browse(rig.app(), rig.config, *rig.app().appState(), *rig.app().focusManagerState());
        browse.removeServer(removed);
        QCOMPARE(rig.config.pluginsServerUrlList(), left);
        QCOMPARE(rig.config.pluginsServerUrlIdx(), selected);
        // The object and the stored value are both compared, so an index kept in one place and not
        // the other would show.
        QCOMPARE(browse.serverIdx(), selected);
    }

    void storedIndexOutsideTheList_data() {
        QTest::addColumn<QString>("stored");
        // One server is stored, so the valid indexes are 0 and 1. Each of these rows has to read
        // as 0, the built-in server.
        QTest::newRow("past the end") << "9";
        QTest::newRow("negative") << "-1";
        QTest::newRow("not an integer") << "1.5";
        QTest::newRow("a text") << "\"1\"";
    }
    void storedIndexOutsideTheList() {
        QFETCH(QString, stored);
        WindowRig rig;
        rig.config.saveProperty("pluginsServerUrlList", Json::array({"http://a/"}));
        // Parsed and not stored as text, so each row keeps its JSON type: an integer, a real
        // number or a string.
        rig.config.saveProperty("pluginsServerUrlIdx", Json::parse(stored.toStdString()));
        PluginsCatalogue browse(rig.app(), rig.config, *rig.app().appState(), *rig.app().focusManagerState());
        QCOMPARE(browse.serverIdx(), 0);
        // The static reader works from the config alone and has to agree with the object.
        QCOMPARE(PluginsCatalogue::selectedServerIdx(rig.config), 0);
    }

    // ---- Through the window

    // Home, page 2, a sort keeping the page, a search keeping the sort, then suggestions.
    void queries() {
        CatalogueServer server;
        for (const char* name : {"rock-radio", "jazz-radio", "rock-lyrics", "folk", "rock-fm"}) server.catalogue.push_back(entry(name));
        WindowRig rig;
        QVERIFY(openCatalogue(rig, server.url()));
        PluginsCatalogue* browse = catalogueOf(rig);
        // Before any query there is no result, so the reload button is offered already.
        QVERIFY(shows(rig, u"reloadButton"_s));

        rig.click(rig.item(u"homeButton"_s));
        QTRY_COMPARE_WITH_TIMEOUT(rig.items(u"pluginCard"_s).size(), 2, waitMs);
        QCOMPARE(server.queries(u"plugins"_s).size(), 1);
        QUrlQuery query = server.queries(u"plugins"_s).constLast();
        QCOMPARE(query.queryItemValue(u"search"_s), QString());
        QCOMPARE(query.queryItemValue(u"page"_s), u"1"_s);
        // No sort is sent until one is chosen, although the server's answer offers two.
        QCOMPARE(query.queryItemValue(u"order_by"_s), QString());
        QCOMPARE(rig.item(u"pluginsCount"_s)->property("text").toString(), u"5 plugins"_s);
        // Five entries at two a page give three pages. Page 1 has no "<" button, and each page is
        // near enough that no gap appears.
        QCOMPARE(texts(rig.items(u"pageBox"_s)), (QStringList{u"1"_s, u"2"_s, u"3"_s, u">"_s}));
        QCOMPARE(texts(rig.items(u"cardName"_s)), (QStringList{u"rock-radio"_s, u"jazz-radio"_s}));

        // The button is found by its text, since its position changes with the page: on page 1
        // there is no arrow in front.
        QQuickItem* two = nullptr;
        for (QQuickItem* box : rig.items(u"pageBox"_s))
            if (box->property("text").toString() == u"2"_s) two = box;
        rig.click(two);
        QTRY_COMPARE_WITH_TIMEOUT(texts(rig.items(u"cardName"_s)), (QStringList{u"rock-lyrics"_s, u"folk"_s}), waitMs);
        QCOMPARE(server.queries(u"plugins"_s).constLast().queryItemValue(u"page"_s), u"2"_s);

        // Index 1 is the second choice the server offered, "Newest". It sends the third request
        // and keeps page 2.
        browse->sortBy(1);
        QTRY_COMPARE_WITH_TIMEOUT(server.queries(u"plugins"_s).size(), 3, waitMs);
        query = server.queries(u"plugins"_s).constLast();
        QCOMPARE(query.queryItemValue(u"page"_s), u"2"_s);
        QCOMPARE(query.queryItemValue(u"order_by"_s), u"published_at"_s);
        QCOMPARE(query.queryItemValue(u"order_direction"_s), u"desc"_s);
        QTRY_COMPARE_WITH_TIMEOUT(rig.item(u"sortSelect"_s)->property("displayText").toString(), u"Newest"_s, waitMs);

        QQuickItem* input = rig.item(u"pluginsSearchInput"_s);
        rig.click(input);
        // Typing before the field has focus would send the letters elsewhere.
        QTRY_VERIFY_WITH_TIMEOUT(input->hasActiveFocus(), waitMs);
        typeText(rig.window(), u"rock"_s);
        QTRY_COMPARE_WITH_TIMEOUT(texts(rig.items(u"pluginsSuggestion"_s), "modelData"),
                                  (QStringList{u"rock one"_s, u"rock two"_s}), waitMs);
        // The pause waits for the typing: not a request for each letter on the way.
        QVERIFY(server.queries(u"suggestions"_s).size() < 4);
        QCOMPARE(server.queries(u"suggestions"_s).constLast().queryItemValue(u"search"_s), u"rock"_s);
        // Return submits the typed text as a new search. It goes back to page 1, because page 2
        // belonged to the old result, and keeps the chosen sort.
        rig.key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(texts(rig.items(u"cardName"_s)), (QStringList{u"rock-radio"_s, u"rock-lyrics"_s}), waitMs);
        query = server.queries(u"plugins"_s).constLast();
        QCOMPARE(query.queryItemValue(u"search"_s), u"rock"_s);
        QCOMPARE(query.queryItemValue(u"page"_s), u"1"_s);
        QCOMPARE(query.queryItemValue(u"order_by"_s), u"published_at"_s);

        // The query and its answer outlive the tab.
        browse->setTab(PluginsPages::myPluginsTab);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"myPlugins"_s), waitMs);
        browse->setTab(PluginsPages::browsePluginsTab);
        QTRY_COMPARE_WITH_TIMEOUT(texts(rig.items(u"cardName"_s)), (QStringList{u"rock-radio"_s, u"rock-lyrics"_s}), waitMs);
        QCOMPARE(rig.item(u"pluginsSearchInput"_s)->property("text").toString(), u"rock"_s);
        // Four in all: home, page 2, sort and search. Leaving the tab and coming back showed the
        // stored answer without a fifth.
        QCOMPARE(server.queries(u"plugins"_s).size(), 4);
    }

    void networkErrorUntilASuccess() {
        CatalogueServer server;
        server.catalogue.push_back(entry("radio"));
        WindowRig rig;
        QVERIFY(openCatalogue(rig, u"http://127.0.0.1:1/api"_s));
        rig.click(rig.item(u"homeButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(shows(rig, u"networkError"_s), waitMs);
        QVERIFY(shows(rig, u"reloadButton"_s));
        QVERIFY(!rig.item(u"pluginsList"_s));

        // The list is changed in the config behind the open window. Index 1 still names the
        // unreachable server, so selectServer(2) is what moves to the working one.
        storeServers(rig.config, {u"http://127.0.0.1:1/api"_s, server.url()}, 1);
        catalogueOf(rig)->selectServer(2);
        // Reload asks the newly chosen server. Its success is what replaces the error line and
        // hides the button.
        rig.click(rig.item(u"reloadButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"pluginsList"_s), waitMs);
        QVERIFY(!shows(rig, u"networkError"_s));
        QVERIFY(!shows(rig, u"reloadButton"_s));
    }

    // An answer with a limit of 0 is a failed query: no endless page count.
    void invalidAnswerIsAFailure() {
        TestHttpServer http([](const TestRequest&) {
            return jsonResponse(Json{{"data", Json{{"plugins", Json::array()}, {"count", 5}, {"limit", 0}}}});
        });
        WindowRig rig;
        QVERIFY(openCatalogue(rig, http.url(u"/api"_s)));
        // Waits for the query itself to end, so the state can be compared right after it; the
        // display follows a little later and is polled.
        waitForTask(catalogueOf(rig)->getPlugins(QString(), 1));
        // The query object exists although the query failed; its empty result is what tells a
        // failure from an answer with no entries.
        QVERIFY(!pagesOf(rig).pluginsObj->result);
        QTRY_VERIFY_WITH_TIMEOUT(shows(rig, u"networkError"_s), waitMs);
        QVERIFY(shows(rig, u"reloadButton"_s));
    }

    // After "rock" then "jazz" the list shows jazz, however late rock's answer comes; an answer
    // after the tab was left is kept for its return.
    void staleAnswerDropped() {
        CatalogueServer server;
        for (const char* name : {"rock-radio", "jazz-radio"}) server.catalogue.push_back(entry(name));
        // Long enough that the answer for "jazz", asked second, arrives first.
        server.delayFor[u"rock"_s] = 500;
        WindowRig rig;
        QVERIFY(openCatalogue(rig, server.url()));
        PluginsCatalogue* browse = catalogueOf(rig);
        // Neither query is awaited before the other starts, so both are under way together.
        auto rock = browse->getPlugins(u"rock"_s, 1);
        auto jazz = browse->getPlugins(u"jazz"_s, 1);
        waitForTask(std::move(jazz));
        // Waits for the slow one too. Without it the comparison below could run before the
        // outdated answer had arrived and would prove nothing.
        waitForTask(std::move(rock));
        QCOMPARE(pagesOf(rig).pluginsObj->search, u"jazz"_s);
        QTRY_COMPARE_WITH_TIMEOUT(texts(rig.items(u"cardName"_s)), QStringList{u"jazz-radio"_s}, waitMs);

        // Uses the delayed search again, so the tab can be left while the answer is still on its
        // way.
        auto late = browse->getPlugins(u"rock"_s, 1);
        browse->setTab(PluginsPages::myPluginsTab);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"browsePlugins"_s), waitMs);
        waitForTask(std::move(late));
        // The answer is kept in the page state, not in the page's items, which were gone when it
        // arrived.
        QCOMPARE(pagesOf(rig).pluginsObj->search, u"rock"_s);
        browse->setTab(PluginsPages::browsePluginsTab);
        QTRY_COMPARE_WITH_TIMEOUT(texts(rig.items(u"cardName"_s)), QStringList{u"rock-radio"_s}, waitMs);
    }

    void autoHomePage() {
        CatalogueServer server;
        server.catalogue.push_back(entry("radio"));
        WindowRig rig;
        // Set before the tab is opened, because opening it is what triggers the automatic query.
        rig.config.saveProperty("isAutoLoadPluginHomePage", true);
        QVERIFY(openCatalogue(rig, server.url()));
        QTRY_COMPARE_WITH_TIMEOUT(rig.items(u"pluginCard"_s).size(), 1, waitMs);
        QCOMPARE(server.queries(u"plugins"_s).size(), 1);
        // Back on the tab with an answer: no new query.
        catalogueOf(rig)->setTab(PluginsPages::myPluginsTab);
        catalogueOf(rig)->setTab(PluginsPages::browsePluginsTab);
        QTRY_COMPARE_WITH_TIMEOUT(rig.items(u"pluginCard"_s).size(), 1, waitMs);
        QCOMPARE(server.queries(u"plugins"_s).size(), 1);
    }

    // "", "ftp://x" and a local http address; only the last is stored, and not selected.
    void addServers() {
        WindowRig rig;
        QVERIFY(openCatalogue(rig, u"http://127.0.0.1:1/api"_s));
        PluginsCatalogue* browse = catalogueOf(rig);
        QSignalSpy snackBars(&rig.host(), &WindowHost::snackBarRequested);
        QVERIFY(!browse->addServerUrl(QString()));
        // An empty address is refused silently, while a malformed one is refused with a message.
        QCOMPARE(snackBars.size(), 0);
        QVERIFY(!browse->addServerUrl(u"ftp://x"_s));
        QCOMPARE(snackBars.size(), 1);
        QCOMPARE(snackBars.at(0).at(0).toString(), u"Error: Url \"ftp://x\""_s);
        QCOMPARE(rig.config.pluginsServerUrlList(), QStringList{u"http://127.0.0.1:1/api"_s});

        rig.click(rig.item(u"addServerButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"textDialogField"_s), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"textDialogField"_s)->hasActiveFocus(), waitMs);
        typeText(rig.window(), u"http://127.0.0.1:9/api"_s);
        rig.click(rig.item(u"submitButton"_s));
        QTRY_COMPARE_WITH_TIMEOUT(rig.config.pluginsServerUrlList(),
                                  (QStringList{u"http://127.0.0.1:1/api"_s, u"http://127.0.0.1:9/api"_s}), waitMs);
        // Adding a server appends it and leaves the selection alone.
        QCOMPARE(browse->serverIdx(), 1);
        // One built-in server plus the two stored ones.
        QCOMPARE(browse->servers().size(), 3);
        // Every server but the built-in one has a remove button.
        rig.click(rig.item(u"serverSelect"_s));
        // Every entry owns a button item, including the built-in one, whose button is hidden. So
        // the number of items is 3 and the visibility has to be compared separately.
        QTRY_COMPARE_WITH_TIMEOUT(rig.items(u"selectEntryIcon"_s).size(), 3, waitMs);
        QList<bool> removable;
        for (const QQuickItem* button : rig.items(u"selectEntryIcon"_s)) removable << button->isVisible();
        QCOMPARE(removable, (QList<bool>{false, true, true}));
        // Position 2 is the second stored server. It lies after the selected one, so the selection
        // stays at 1.
        rig.click(rig.items(u"selectEntryIcon"_s).at(2));
        QTRY_COMPARE_WITH_TIMEOUT(rig.config.pluginsServerUrlList(), QStringList{u"http://127.0.0.1:1/api"_s}, waitMs);
        QCOMPARE(browse->serverIdx(), 1);
    }

    // A card of a numeric name does nothing; one without author shows the deleted account.
    void cardsOfOddEntries() {
        CatalogueServer server;
        // The number as a name is still shown on the card, but it cannot be used in a request.
        // Author and downloads are left out on purpose.
        server.catalogue.push_back(Json{{"name", 42}, {"title", "Numbers"}, {"descr", "d"}});
        WindowRig rig;
        QVERIFY(openCatalogue(rig, server.url()));
        rig.click(rig.item(u"homeButton"_s));
        QTRY_COMPARE_WITH_TIMEOUT(rig.items(u"pluginCard"_s).size(), 1, waitMs);
        QCOMPARE(rig.item(u"cardName"_s)->property("text").toString(), u"42"_s);
        QQuickItem* author = rig.item(u"cardAuthor"_s);
        QCOMPARE(author->property("text").toString(), u"Author: Deleted User"_s);
        QVERIFY(author->property("font").value<QFont>().italic());
        rig.click(rig.item(u"cardDownload"_s));
        rig.click(rig.item(u"cardInfo"_s));
        // A round trip after the taps: any request they made has reached the server by then.
        waitForTask(catalogueOf(rig)->getPlugins(QString(), 1));
        // The home query and the round trip: the two clicks in between added none.
        QCOMPARE(server.queries(u"plugins"_s).size(), 2);
        QCOMPARE(server.queries(u"plugin"_s).size(), 0);
        QCOMPARE(server.hits(u"storage/42.zip"_s), 0);
        QCOMPARE(pagesOf(rig).stackOf(PluginsPages::browsePluginsTab).size(), 1);
    }

    // The info page: opened from a card, a second answer replaces its details, a failure changes
    // nothing, the back step returns to the list, links open only for the web and mail.
    void infoPage() {
        CatalogueServer server;
        server.catalogue.push_back(entry("radio"));
        // The empty homepage must not give a tile. The readme mixes a web link, a script link and
        // a line break, which the checks below use.
        server.details[u"radio"_s] = Json{{"name", "radio"}, {"title", "Radio"}, {"approved_by", "team"},
                                          {"unpacked_size", 1536}, {"author", "ann"}, {"homepage", ""},
                                          {"readme_md", "A [site](https://example.org/x) and [bad](javascript:alert(1))<br>two"}};
        server.details[u"other"_s] = Json{{"name", "other"}, {"title", "Other"}, {"unpacked_size", 0}, {"descr", "plain"}};
        WindowRig rig;
        QVERIFY(openCatalogue(rig, server.url()));
        PluginsCatalogue* browse = catalogueOf(rig);
        QList<QUrl> opened;
        // Replaces the real opener, so no browser starts and the addresses that got through can be
        // compared.
        browse->urlOpener = [&opened](const QUrl& url) {
            opened << url;
            return true;
        };
        rig.click(rig.item(u"homeButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"cardInfo"_s), waitMs);
        rig.click(rig.item(u"cardInfo"_s));
        QTRY_VERIFY_WITH_TIMEOUT(shows(rig, u"infoPage"_s), waitMs);
        QVERIFY(!shows(rig, u"serverSelect"_s));
        QCOMPARE(rig.item(u"infoTitle"_s)->property("text").toString(), u"Radio"_s);
        QCOMPARE(rig.item(u"infoApprovedBy"_s)->property("text").toString(), u"Approved by team"_s);
        // The empty homepage and the missing downloads have no tile, while both versions and the
        // permissions have one although the details lack them.
        QCOMPARE(texts(rig.items(u"infoTileLabel"_s)),
                 (QStringList{u"Version:"_s, u"Minimum app version:"_s, u"Permissions:"_s, u"Author:"_s, u"Unpacked size:"_s}));
        QQuickItem* markdown = rig.item(u"descrMarkdown"_s);
        QVERIFY(markdown->isVisible());
        QVERIFY(markdown->property("text").toString().contains(u"href=\"https://example.org/x\""_s));

        // The signal is sent directly, so the handler has to refuse the address itself, whatever
        // the rendered text would have let a user click.
        QMetaObject::invokeMethod(markdown, "linkActivated", Q_ARG(QString, u"javascript:alert(1)"_s));
        QMetaObject::invokeMethod(markdown, "linkActivated", Q_ARG(QString, u"https://example.org/x"_s));
        QMetaObject::invokeMethod(markdown, "linkActivated", Q_ARG(QString, u"file:///etc/passwd"_s));
        QCOMPARE(opened, QList<QUrl>{QUrl(u"https://example.org/x"_s)});

        waitForTask(browse->openInfo(u"other"_s));
        // Still two entries: opening a second plugin from the info page replaces the details and
        // does not stack another page, so one back step returns to the list.
        QCOMPARE(pagesOf(rig).stackOf(PluginsPages::browsePluginsTab),
                 (QStringList{PluginsPages::browsePluginsPage, PluginsPages::infoPage}));
        QTRY_COMPARE_WITH_TIMEOUT(rig.item(u"infoTitle"_s)->property("text").toString(), u"Other"_s, waitMs);
        // This plugin has no readme, so the plain text item takes the place of the Markdown one.
        QTRY_VERIFY_WITH_TIMEOUT(shows(rig, u"descrText"_s), waitMs);
        // The server answers 404 for this name. The page has to keep the details it shows.
        waitForTask(browse->openInfo(u"missing"_s));
        QCOMPARE(rig.item(u"infoTitle"_s)->property("text").toString(), u"Other"_s);

        AppState* appState = rig.app().appState();
        QVERIFY(appState->canBack());
        // back() returns false when it took a step inside the page. It returns true when there was
        // none left, as at the end of settingsCloseToAGonePlugin.
        QVERIFY(!appState->back());
        QTRY_VERIFY_WITH_TIMEOUT(shows(rig, u"pluginsList"_s), waitMs);
        QVERIFY(!rig.item(u"infoPage"_s));
        QVERIFY(!appState->canBack());
    }

    // "info" goes on the catalogue's stack even when the answer comes while the other tab shows.
    void infoAnswerOnTheOtherTab() {
        CatalogueServer server;
        server.details[u"radio"_s] = Json{{"name", "radio"}, {"title", "Radio"}, {"unpacked_size", 1}};
        WindowRig rig;
        QVERIFY(openCatalogue(rig, server.url()));
        // Not awaited, so the tab changes before the answer is handled.
        auto opening = catalogueOf(rig)->openInfo(u"radio"_s);
        catalogueOf(rig)->setTab(PluginsPages::myPluginsTab);
        waitForTask(std::move(opening));
        QCOMPARE(pagesOf(rig).stackOf(PluginsPages::myPluginsTab), QStringList{PluginsPages::myPluginsPage});
        QCOMPARE(pagesOf(rig).stackOf(PluginsPages::browsePluginsTab).size(), 2);
        // canBack speaks for the tab being shown, and that one has just its first page.
        QVERIFY(!rig.app().appState()->canBack());
        catalogueOf(rig)->setTab(PluginsPages::browsePluginsTab);
        QTRY_VERIFY_WITH_TIMEOUT(shows(rig, u"infoPage"_s), waitMs);
    }

    // The count of the result list and the labels of the info page follow a language change at
    // once, both ways.
    void textsFollowTheLanguage_data() {
        QTest::addColumn<QString>("shown");
        QTest::newRow("result list") << u"pluginsList"_s;
        QTest::newRow("info page") << u"infoPage"_s;
    }
    void textsFollowTheLanguage() {
        QFETCH(QString, shown);
        CatalogueServer server;
        for (int i = 0; i < 7; ++i) server.catalogue.push_back(entry("plugin-" + std::to_string(i)));
        server.details[u"plugin-0"_s] = Json{{"name", "plugin-0"}, {"title", "Zero"}, {"unpacked_size", 1}};
        WindowRig rig;
        QVERIFY(openCatalogue(rig, server.url()));
        PluginsCatalogue* browse = catalogueOf(rig);
        waitForTask(browse->getPlugins(QString(), 1));
        if (shown == u"infoPage"_s) waitForTask(browse->openInfo(u"plugin-0"_s));
        QTRY_VERIFY_WITH_TIMEOUT(shows(rig, shown), waitMs);
        const auto text = [&] {
            return shown == u"pluginsList"_s ? rig.item(u"pluginsCount"_s)->property("text").toString()
                                             : texts(rig.items(u"infoTileLabel"_s)).join(u' ');
        };
        // Reads lang() on every call, so after a switch it gives the new language's texts. Joining
        // with ": " and adding a final ":" matches tile labels that each end in a colon and are
        // joined with a space.
        const auto expected = [&] {
            const Lang& l = lang();
            return shown == u"pluginsList"_s ? u"7 "_s + l.plugins__genetive
                                             : QStringList{l.Version, l.Minimum_app_version, l.Permissions, l.Author,
                                                           l.Unpacked_size}.join(u": "_s) + u':';
        };
        QCOMPARE(text(), expected());
        const QString english = text();
        AppearanceState& appearance = *rig.app().appearanceState();
        appearance.setLang(u"ru"_s);
        QCOMPARE(lang().code, u"ru"_s);
        QTRY_COMPARE_WITH_TIMEOUT(text(), expected(), waitMs);
        // Without this the comparison above could pass even if both sides had stayed English.
        QVERIFY(text() != english);
        appearance.setLang(u"en"_s);
        QTRY_COMPARE_WITH_TIMEOUT(text(), english, waitMs);
    }

    void downloads_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("served");  // "plugin", "missing", "broken" or "bad version"
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("requested");
        QTest::newRow("success") << "radio" << "plugin" << "The plugin has been installed successfully" << true;
        QTest::newRow("404") << "radio" << "missing" << "An Error occurred while downloading the plugin. Error (404)" << true;
        // The name would lead out of the plugins folder, so it is refused before any request, and
        // the message carries no status code.
        QTest::newRow("a path for a name") << "../x" << "plugin" << "An Error occurred while downloading the plugin" << false;
        QTest::newRow("broken zip") << "radio" << "broken" << "An error occurred while extracting the zip archive" << true;
        // The archive itself opens without trouble; what is refused is the version "abc" in its
        // info.json, with the same message as a broken archive.
        QTest::newRow("version not major.minor.patch")
            << "radio" << "bad version" << "An error occurred while extracting the zip archive" << true;
    }
    void downloads() {
        QFETCH(QString, name);
        QFETCH(QString, served);
        QFETCH(QString, message);
        QFETCH(bool, requested);
        CatalogueServer server;
        // Registered under the odd name too, so in the "../x" row a missing archive cannot be the
        // reason for the failure.
        if (served == u"plugin"_s) server.archives[name + u".zip"_s] = archiveResponse(zipBytes(pluginEntries(name, "")));
        // Begins with the signature of a ZIP entry, so a check of the first bytes alone would take
        // it for an archive.
        if (served == u"broken"_s) server.archives[name + u".zip"_s] = archiveResponse("PK\x03\x04 not a zip at all");
        if (served == u"bad version"_s) {
            server.archives[name + u".zip"_s] = archiveResponse(zipBytes(
                {folderEntry(name + u'/'), fileEntry(name + u"/script.js"_s, "globalThis.plugin = {};"),
                 fileEntry(name + u"/info.json"_s, infoJson(u"js:source"_s, u"abc"_s))}));
        }
        WindowRig rig;
        QVERIFY(openCatalogue(rig, server.url()));
        QSignalSpy snackBars(&rig.host(), &WindowHost::snackBarRequested);
        waitForTask(catalogueOf(rig)->download(name));
        // Every outcome gives exactly one message, success included.
        QCOMPARE(snackBars.size(), 1);
        QCOMPARE(snackBars.at(0).at(0).toString(), message);
        QCOMPARE(server.queries(u"storage/"_s + name + u".zip"_s).size() + server.hits(u"storage/"_s + name + u".zip"_s) > 0,
                 requested);
        // For the name "../x" this points beside the plugins folder, so the check below also
        // covers files written outside it.
        const QString installed = rig.app().pluginManager()->pluginsDir() + u'/' + name;
        if (served == u"plugin"_s && requested) {
            QVERIFY(QFile::exists(installed + u"/info.json"_s));
            // The plugins are reloaded: the new one is known.
            QTRY_VERIFY_WITH_TIMEOUT(std::any_of(rig.app().pluginManager()->installedPlugins().begin(),
                                                 rig.app().pluginManager()->installedPlugins().end(),
                                                 [&name](const PluginInfoPtr& info) { return info->id == name; }),
                                     waitMs);
        } else {
            QVERIFY(!QFileInfo::exists(installed));
            QVERIFY(rig.app().pluginManager()->installedPlugins().empty());
        }
        // The name has to leave the list after a failure as well, or a later attempt would be
        // ignored.
        QVERIFY(catalogueOf(rig)->downloading().isEmpty());
    }

    // A second download of a plugin that is downloading is ignored until the first ends.
    void oneDownloadAtATime() {
        CatalogueServer server;
        TestResponse slow = archiveResponse(zipBytes(pluginEntries(u"radio"_s, "")));
        // Keeps the first download open while the second call is made.
        slow.delayMs = 300;
        server.archives[u"radio.zip"_s] = slow;
        WindowRig rig;
        QVERIFY(openCatalogue(rig, server.url()));
        auto first = catalogueOf(rig)->download(u"radio"_s);
        // The name is listed as soon as the call returns, before any answer; that is what the
        // second call is measured against.
        QCOMPARE(catalogueOf(rig)->downloading(), QStringList{u"radio"_s});
        waitForTask(catalogueOf(rig)->download(u"radio"_s));
        waitForTask(std::move(first));
        QCOMPARE(server.hits(u"storage/radio.zip"_s), 1);
        QVERIFY(catalogueOf(rig)->downloading().isEmpty());
    }

    // Leaving the settings of a plugin that is gone logs the failure; the page steps back.
    void settingsCloseToAGonePlugin() {
        WindowRig rig;
        QVERIFY(rig.start());
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        AppState* appState = rig.app().appState();
        appState->tapSidebar(int(Pages::plugins));
        PluginsPages& pages = appState->pluginsPages();
        // The page and its plugin id are set by hand, as no installed plugin could lead here.
        pages.push(PluginsPages::settingsPage);
        pages.selectedPluginId = u"gone"_s;
        LogCapture log;
        QVERIFY(appState->canBack());
        QVERIFY(!appState->back());
        // The step back happens although closing the settings fails; the failure ends up in the
        // log alone.
        QCOMPARE(pages.stack(), QStringList{PluginsPages::myPluginsPage});
        // Polled, since the line may be written after back() has returned.
        QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(u"No source \"gone\""_s), waitMs);
        QVERIFY(appState->back());
    }

    // The first tab counts the installed plugins the server has newer versions of.
    void tabLabelCountsUpdates() {
        CatalogueServer server;
        WindowRig rig;
        // Written to disk before the window starts, so start-up loads them as installed plugins.
        for (const QString& id : {u"alpha"_s, u"beta"_s, u"gamma"_s}) {
            const QString dir = rig.app().pluginManager()->pluginsDir() + u'/' + id;
            QVERIFY(QDir().mkpath(dir));
            QFile info(dir + u"/info.json"_s);
            QVERIFY(info.open(QIODevice::WriteOnly) && info.write(infoJson(u"js:lyrics"_s)) > 0);
            // Closed by hand so the content is on disk at once; the script file is closed when it
            // goes out of scope at the end of the round.
            info.close();
            QFile script(dir + u"/script.js"_s);
            QVERIFY(script.open(QIODevice::WriteOnly) && script.write("globalThis.plugin = {};") > 0);
        }
        QVERIFY(openCatalogue(rig, server.url()));
        QTRY_COMPARE_WITH_TIMEOUT(rig.app().pluginManager()->installedPlugins().size(), size_t(3), waitMs);
        QCOMPARE(texts(rig.items(u"topTab"_s)), (QStringList{u"My plugins"_s, u"Download plugins"_s}));
        QTRY_COMPARE_WITH_TIMEOUT(rig.item(u"pluginsTabs"_s)->property("currIdx").toInt(), 1, waitMs);
        // Filled in only after the label was seen without a number, so the number can come from
        // the check below. Alpha and gamma count as newer and beta does not, which gives 2.
        server.versions = parsed(R"([{"name": "alpha", "version": "1.1.0"}, {"name": "beta", "version": "1.0.0"},
                                    {"name": "gamma", "version": "2.0.0"}])");
        waitForTask(rig.app().pluginManager()->checkPluginUpdatesAsync());
        QTRY_COMPARE_WITH_TIMEOUT(texts(rig.items(u"topTab"_s)), (QStringList{u"My plugins (2)"_s, u"Download plugins"_s}),
                                  waitMs);
    }

    // Back leaves the page and saves nothing; Continue keeps the notice away; the links open the
    // fixed addresses.
    void notice() {
        WindowRig rig;
        QVERIFY(rig.start({1600, 1000}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.app().appState()->isInitDone(), waitMs);
        AppState* appState = rig.app().appState();
        QList<QUrl> opened;
        catalogueOf(rig)->urlOpener = [&opened](const QUrl& url) {
            opened << url;
            return true;
        };
        appState->tapSidebar(int(Pages::plugins));
        QTRY_VERIFY_WITH_TIMEOUT(shows(rig, u"pluginsNotice"_s), waitMs);
        QQuickItem* terms = rig.item(u"noticeTerms"_s);
        // The links carry short names, not addresses; the handler looks the address up in the
        // current language's texts.
        QMetaObject::invokeMethod(terms, "linkActivated", Q_ARG(QString, u"terms"_s));
        QMetaObject::invokeMethod(terms, "linkActivated", Q_ARG(QString, u"privacy"_s));
        QCOMPARE(opened, (QList<QUrl>{QUrl(lang().link__Terms_of_Service), QUrl(lang().link__Privacy_Policy)}));

        rig.click(rig.item(u"noticeBack"_s));
        QTRY_COMPARE_WITH_TIMEOUT(appState->page(), Pages::source, waitMs);
        QVERIFY(!rig.config.getBool("isPluginsDisclaimerRead_v2", false));
        // Opening the page again shows the notice once more, because Back stored nothing.
        appState->tapSidebar(int(Pages::plugins));
        QTRY_VERIFY_WITH_TIMEOUT(shows(rig, u"pluginsNotice"_s), waitMs);
        rig.click(rig.item(u"noticeContinue"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"pluginsNotice"_s), waitMs);
        QVERIFY(rig.config.getBool("isPluginsDisclaimerRead_v2", false));
        QCOMPARE(texts(rig.items(u"topTab"_s)), (QStringList{u"My plugins"_s, u"Download plugins"_s}));
    }
};

QTEST_MAIN(TestPluginsCatalogue)
#include "tst_plugins_catalogue.moc"
