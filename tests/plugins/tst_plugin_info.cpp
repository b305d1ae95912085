/*
 * Checks how plugin folders on disk are turned into plugin records, how versions compare and how
 * the plugin directories get created. Tests that touch the disk build their own temporary folder,
 * mostly through makePlugin, so they share only the constant validInfo and can run in any order.
 * The validity and version tests are driven by rows: a slot ending in _data fills a table, and its
 * namesake runs once per row. Refusal shows up in two ways, as a null pointer or a shorter list
 * when reading folders, and as an AppException from names and version comparison.
 */
#include "logic/Exception.h"
#include "logic/plugins/PluginInfo.h"
#include "testutil.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// Lets a Json value travel through the QVariant storage behind addColumn and QFETCH. It has to
// stand at global scope, ahead of the first use as a column type.
Q_DECLARE_METATYPE(Json)

namespace {
// The baseline that must be accepted as it stands. Rows below change one thing in it, so a refusal
// can be traced to that change; if this text became invalid, the rows expecting false would pass
// for the wrong reason.
const Json validInfo = Json::parse(R"({"type": "js:source", "options": ["settings"], "title": "T", "longtitle": "Long",
  "descr": "d", "version": "1.2.3", "minimum_app_version": "1.0.0", "permissions": ["net", "read"],
  "langs": {"ru": {"title": "Т", "longtitle": "Длинный"}}})");

// Takes the object by value, so erasing a key leaves the shared constant intact for the next row.
Json without(Json json, const char* key) {
    json.erase(key);
    return json;
}
// Overwrites the key, or adds it if absent, in a copy. Plain literals such as 1 or "abc" convert
// to Json at the call.
Json with(Json json, const char* key, Json value) {
    json[key] = std::move(value);
    return json;
}

// A null info means that no info.json is written, while an empty but non-null one would give an
// empty file. A failed QVERIFY in here records the failure but returns only from this helper, not
// from the calling test.
void makePlugin(const QString& dir, const QString& id, const QByteArray& info, bool withScript = true) {
    QDir(dir).mkpath(id);
    if (withScript) QVERIFY(writeAll(dir + u'/' + id + u"/script.js"_s, "globalThis.plugin = {};"));
    if (!info.isNull()) QVERIFY(writeAll(dir + u'/' + id + u"/info.json"_s, info));
}
} // namespace

// Plugin discovery: the installed folder's listing and the strict reading of info.json.
class TestPluginInfo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Uppercase letters have lower code units than lowercase ones: A is 65, B 66, a 97 and b 98. A
    // locale-aware or case-blind sort would interleave them. The four folders can coexist only on
    // a case-sensitive file system.
    void foldersAreSortedByCodeUnit() {
        QTemporaryDir dir;
        for (const QString& id : {u"b"_s, u"A"_s, u"a"_s, u"B"_s})
            makePlugin(dir.path(), id, QByteArray::fromStdString(validInfo.dump()));
        QStringList ids;
        for (const auto& info : getInstalledPluginsFromDir(dir.path())) ids.append(info->id);
        QCOMPARE(ids, (QStringList{u"A"_s, u"B"_s, u"a"_s, u"b"_s}));
    }

    void emptyOrMissingFolderGivesNothing() {
        QTemporaryDir dir;
        QVERIFY(getInstalledPluginsFromDir(dir.path()).empty());
        // A path that does not exist must act like an empty folder, so callers need not create it
        // before listing.
        QVERIFY(getInstalledPluginsFromDir(dir.path() + u"/none"_s).empty());
    }

    // One good folder sits among the bad ones, which shows that a bad neighbour is passed over
    // without ending the listing. The loose file shows that a script directly in the root does not
    // count as a plugin.
    void foldersWithoutScriptOrInfoAreSkipped() {
        QTemporaryDir dir;
        makePlugin(dir.path(), u"noScript"_s, QByteArray::fromStdString(validInfo.dump()), false);
        // The default-constructed QByteArray is null, so this folder gets a script but no
        // info.json.
        makePlugin(dir.path(), u"noInfo"_s, QByteArray());
        makePlugin(dir.path(), u"badJson"_s, "{\"type\": ");
        makePlugin(dir.path(), u"good"_s, QByteArray::fromStdString(validInfo.dump()));
        QVERIFY(writeAll(dir.path() + u"/loose.js"_s, "x"));
        const PluginInfoList plugins = getInstalledPluginsFromDir(dir.path());
        QCOMPARE(plugins.size(), size_t(1));
        QCOMPARE(plugins[0]->id, u"good"_s);
    }

    void fieldsAreRead() {
        QTemporaryDir dir;
        makePlugin(dir.path(), u"p1"_s, QByteArray::fromStdString(validInfo.dump()));
        const PluginInfoPtr info = readPluginInfo(dir.path() + u"/p1"_s);
        QVERIFY(info);
        QCOMPARE(info->type, u"js:source"_s);
        QVERIFY(info->isSource() && !info->isLyrics());
        QCOMPARE(info->options, QStringList{u"settings"_s});
        QCOMPARE(info->title, u"T"_s);
        QCOMPARE(info->longtitle, std::optional<QString>(u"Long"_s));
        QCOMPARE(info->version, u"1.2.3"_s);
        QCOMPARE(info->permissions, (std::vector<PluginPermissions>{PluginPermissions::net, PluginPermissions::read}));
        // Translations stay as raw Json, so the comparison is between Json values rather than
        // strings.
        QCOMPARE(info->langs["ru"]["title"], Json("Т"));
        // From here on the expected values do not come from info.json: path is the folder that was
        // passed in, id is its last component, and the rest is the state of a freshly read record.
        QCOMPARE(info->path, dir.path() + u"/p1"_s);
        QCOMPARE(info->id, u"p1"_s);
        QCOMPARE(info->isAsset, false);
        QVERIFY(!info->newVersion);
        QCOMPARE(info->status, PluginInfoStatus::loading);
    }

    // Two rules run through the rows. Options, longtitle, descr and langs may be absent, but a
    // present value of the wrong kind refuses the whole plugin; the other keys are required.
    void infoValidity_data() {
        QTest::addColumn<Json>("info");
        QTest::addColumn<bool>("valid");
        QTest::newRow("complete") << validInfo << true;
        QTest::newRow("no type") << without(validInfo, "type") << false;
        QTest::newRow("type not a text") << with(validInfo, "type", 1) << false;
        // Type only has to be text: a value other than the baseline's is still accepted here.
        QTest::newRow("another type") << with(validInfo, "type", "js:theme") << true;
        QTest::newRow("no options") << without(validInfo, "options") << true;
        QTest::newRow("options not texts") << with(validInfo, "options", Json::array({1})) << false;
        QTest::newRow("no title") << without(validInfo, "title") << false;
        QTest::newRow("no longtitle") << without(validInfo, "longtitle") << true;
        QTest::newRow("longtitle not a text") << with(validInfo, "longtitle", 3) << false;
        QTest::newRow("no descr") << without(validInfo, "descr") << true;
        QTest::newRow("descr a number") << with(validInfo, "descr", 5) << false;
        QTest::newRow("no version") << without(validInfo, "version") << false;
        QTest::newRow("version a number") << with(validInfo, "version", 1.2) << false;
        QTest::newRow("version of letters") << with(validInfo, "version", "abc") << false;
        QTest::newRow("version of two parts") << with(validInfo, "version", "1.2") << false;
        QTest::newRow("version of four parts") << with(validInfo, "version", "1.2.3.4") << false;
        QTest::newRow("version with a suffix") << with(validInfo, "version", "1.2.3-beta") << false;
        QTest::newRow("version with a prefix") << with(validInfo, "version", "v1.2.3") << false;
        QTest::newRow("version with an empty part") << with(validInfo, "version", "1..3") << false;
        QTest::newRow("version empty") << with(validInfo, "version", "") << false;
        // Parts may have several digits; what counts is exactly three non-empty numeric parts
        // separated by dots.
        QTest::newRow("version of many digits") << with(validInfo, "version", "10.0.2024") << true;
        QTest::newRow("no minimum_app_version") << without(validInfo, "minimum_app_version") << false;
        QTest::newRow("no permissions") << without(validInfo, "permissions") << false;
        QTest::newRow("permissions not a list") << with(validInfo, "permissions", "net") << false;
        QTest::newRow("unknown permission") << with(validInfo, "permissions", Json::array({"net", "camera"})) << false;
        // An empty list is a valid way to ask for nothing, whereas leaving the key out is refused.
        QTest::newRow("no permissions granted") << with(validInfo, "permissions", Json::array()) << true;
        QTest::newRow("no langs") << without(validInfo, "langs") << true;
        QTest::newRow("langs a list") << with(validInfo, "langs", Json::array()) << false;
        // The list wraps a fully valid object, so only the outer kind of the document can cause
        // the refusal.
        QTest::newRow("not an object") << Json::array({validInfo}) << false;
    }

    // Reads the same folder directly and through the listing, so the two cannot disagree on what
    // is valid: a refused row must give both a null pointer and a list of size 0.
    void infoValidity() {
        QFETCH(Json, info);
        QFETCH(bool, valid);
        QTemporaryDir dir;
        makePlugin(dir.path(), u"p"_s, QByteArray::fromStdString(info.dump()));
        const PluginInfoPtr read = readPluginInfo(dir.path() + u"/p"_s);
        QCOMPARE(bool(read), valid);
        QCOMPARE(getInstalledPluginsFromDir(dir.path()).size(), size_t(valid ? 1 : 0));
    }

    // The validity rows only show that a missing key is accepted; this pins down the value the
    // reader then leaves in the record.
    void missingOptionsGiveAnEmptyList() {
        QTemporaryDir dir;
        makePlugin(dir.path(), u"p"_s, QByteArray::fromStdString(without(validInfo, "options").dump()));
        const PluginInfoPtr info = readPluginInfo(dir.path() + u"/p"_s);
        QVERIFY(info && info->options.isEmpty());
    }

    void unknownPermissionIsNamedInTheLog() {
        QTemporaryDir dir;
        makePlugin(dir.path(), u"p"_s, QByteArray::fromStdString(with(validInfo, "permissions", Json::array({"camera"})).dump()));
        // The capture has to exist before the read, because the message is expected on standard
        // output during that call.
        StdoutCapture out;
        QVERIFY(!readPluginInfo(dir.path() + u"/p"_s));
        const QByteArray log = out.take();
        QVERIFY2(log.contains("Error while getting " + dir.path().toUtf8() + "/p/info.json: Wrong name \"camera\""),
                 log.constData());
    }

    void permissionNames() {
        QCOMPARE(PluginPermissionsNames::fromString(u"write"_s), PluginPermissions::write);
        QCOMPARE(PluginPermissionsNames::name(PluginPermissions::net), u"net"_s);
        // Names are case-sensitive, so "Net" fails although "net" is known. The exception is
        // caught by hand because its text is compared too, which a bare check for the type would
        // not do.
        try {
            PluginPermissionsNames::fromString(u"Net"_s);
            QFAIL("a wrong name was accepted");
        } catch (const AppException& e) {
            QCOMPARE(e.text(), u"Wrong name \"Net\""_s);
        }
    }

    void versionComparison_data() {
        QTest::addColumn<QString>("mine");
        QTest::addColumn<QString>("other");
        QTest::addColumn<int>("sign");  // 2: the comparison fails
        // Parts compare as numbers: 2 is less than 10, so 1.2.3 is older, while a text comparison
        // would put "10" before "2".
        QTest::newRow("minor by number") << u"1.2.3"_s << u"1.10.0"_s << -1;
        QTest::newRow("major newer") << u"2.0.0"_s << u"1.9.9"_s << 1;
        QTest::newRow("fourth part ignored") << u"1.2.3"_s << u"1.2.3.9"_s << 0;
        QTest::newRow("equal") << u"1.2.3"_s << u"1.2.3"_s << 0;
        // The second parts, 2 and 3, already decide, so the absent third part does not matter. In
        // the next row 1.2 and 1.2.0 tie on both parts, the third is needed, and the comparison
        // must throw.
        QTest::newRow("short but decided") << u"1.2"_s << u"1.3.0"_s << -1;
        QTest::newRow("short and reached") << u"1.2"_s << u"1.2.0"_s << 2;
        QTest::newRow("patch older") << u"1.2.3"_s << u"1.2.4"_s << -1;
        QTest::newRow("not a number") << u"1.2.3"_s << u"1.x.3"_s << 2;
        QTest::newRow("empty part") << u"1..3"_s << u"1.2.3"_s << 2;
        // The first parts, 1 and 2, would decide, yet the malformed third part must still throw. A
        // short version is thus treated more leniently than one holding a non-number.
        QTest::newRow("unreached bad part") << u"1.2.3"_s << u"2.0.0-beta"_s << 2;
    }

    void versionComparison() {
        QFETCH(QString, mine);
        QFETCH(QString, other);
        QFETCH(int, sign);
        PluginInfo info;
        info.version = mine;
        // A throwing comparison has no result to check, so the row ends here.
        if (sign == 2) {
            QVERIFY_THROWS_EXCEPTION(AppException, info.versionsCompareTo(other));
            return;
        }
        const int result = info.versionsCompareTo(other);
        // Only the sign of the result is part of the contract. The expression reduces it to -1, 0
        // or 1: for -8 it gives 0 - 1 = -1.
        QCOMPARE((result > 0) - (result < 0), sign);
    }

    void pluginFoldersAreCreated() {
        QTemporaryDir dir;
        // The parent folder "a" does not exist yet, so the call has to create the whole chain as
        // well as the two subfolders.
        QVERIFY(ensurePluginDirectoriesCreated(dir.path() + u"/a/plugins"_s));
        QVERIFY(QFileInfo(dir.path() + u"/a/plugins/archives"_s).isDir());
        QVERIFY(QFileInfo(dir.path() + u"/a/plugins/installed"_s).isDir());
        // A regular file where a parent folder is needed makes creation fail whatever the user's
        // permissions are.
        QVERIFY(writeAll(dir.path() + u"/file"_s, "x"));
        QVERIFY(!ensurePluginDirectoriesCreated(dir.path() + u"/file/plugins"_s));
    }
};

// Generates a main around a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPluginInfo)
#include "tst_plugin_info.moc"
