// The texts of the whole window follow the look and the language: with a custom font every text
// item of the screens draws in it (also when the font comes back at the next start), and a live
// switch of the language brings the header and the player bar into the new language, both ways.
#include "logic/async.h"
#include "logic/lang/EnLang.h"
#include "logic/lang/RuLang.h"
#include "states/AppState.h"
#include "states/AppearanceState.h"
#include "view/management_screens_helpers.h"
#include "view/window_helpers.h"

#include <QFontInfo>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
constexpr int waitMs = 10000;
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
};

QTEST_MAIN(TestWindowTexts)
#include "tst_window_texts.moc"
