// The Appearance page over the real window and states: the palette strip with and without a
// stored custom palette, Save palette, the colour picker's Save and its other closes, cover
// colours never stored, the opacity slider's scale, corner sliders that act only on release, the
// wallpaper card only in the wide layout, dynamic theme labels shown whole, refused wallpaper and font files, and the cards' tints
// that follow a new background. Any QML warning fails the test.
#include "logic/Config.h"
#include "logic/slowdown.h"
#include "states/AppState.h"
#include "states/AppearanceState.h"
#include "view/window_helpers.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
constexpr int waitMs = 5000 * sanitizerSlowdown;
constexpr QSize narrow{700, 900};
constexpr QSize wide{1600, 1000};

Json palette(quint32 bg, quint32 primary, quint32 text, quint32 subtitle, quint32 accent) {
    return Json{{"bg", bg}, {"primary", primary}, {"text", text}, {"subtitle", subtitle}, {"accent", accent}};
}

// The Appearance page of a started window.
bool openPage(WindowRig& rig, QSize size) {
    if (!rig.start(size)) return false;
    rig.app().appState()->tapSidebar(int(Pages::appearance));
    if (!QTest::qWaitFor([&rig] { return rig.item(u"appearanceBody"_s) != nullptr; }, waitMs)) return false;
    rig.grab();
    return true;
}

QList<QQuickItem*> visibleItems(const WindowRig& rig, const QString& name) {
    QList<QQuickItem*> shown;
    for (QQuickItem* item : rig.items(name))
        if (item->isVisible()) shown.append(item);
    return shown;
}

quint32 storedColor(const Config& config, const char* key, const char* role) {
    return config.getProperty(key).value(role, 0u);
}

// The visible items of the window made from the QML type `type`, whatever their objectName.
QList<QQuickItem*> visibleOfType(const WindowRig& rig, const char* type) {
    QList<QQuickItem*> found;
    const QByteArray prefix = QByteArray(type) + "_QML";
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (!item->isVisible()) return;
        if (QByteArray(item->metaObject()->className()).startsWith(prefix)) found.append(item);
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(rig.window()->contentItem());
    return found;
}

// The items of the shown page whose colours are not the tints of the current background: cards
// (fill and border), separators and selects, each named with what is wrong.
QStringList staleTints(WindowRig& rig) {
    const AppearanceState& appearance = *rig.app().appearanceState();
    QStringList stale;
    const auto check = [&](const QString& what, const QColor& shown, double t) {
        const QColor tint = appearance.lerpBgColor(t);
        if (shown.rgb() != tint.rgb()) stale << what + u": "_s + shown.name() + u" instead of "_s + tint.name();
    };
    const QList<QQuickItem*> cards = visibleOfType(rig, "BoxDecoration");
    const QList<QQuickItem*> lines = visibleOfType(rig, "SpaceLine");
    if (cards.isEmpty() || lines.isEmpty()) stale << u"no card or separator shown"_s;
    for (QQuickItem* card : cards) {
        check(u"card fill"_s, card->property("color").value<QColor>(), 0.03);
        check(u"card border"_s, card->property("border").value<QObject*>()->property("color").value<QColor>(), 0.07);
    }
    for (QQuickItem* line : lines)
        check(u"separator"_s, line->childItems().constFirst()->property("color").value<QColor>(), 0.2);
    for (QQuickItem* select : visibleOfType(rig, "SelectInput")) {
        const auto* field = select->property("background").value<QQuickItem*>();
        check(u"select"_s, field->property("color").value<QColor>(), select->property("hovered").toBool() ? 0.02 : 0.04);
    }
    return stale;
}

// Scrolls the page until the item shows.
void scrollTo(WindowRig& rig, QQuickItem* item) {
    QQuickItem* body = rig.item(u"appearanceBody"_s);
    const double y = item->mapToItem(body->childItems().constFirst(), QPointF(0, 0)).y();
    body->setProperty("contentY", std::max(0.0, y - 200));
    rig.grab();
}
} // namespace

class TestAppearancePage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    void init() {
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }

    // A custom palette lacking a role or holding a non-integer counts as none; the page builds.
    void paletteStrip_data() {
        QTest::addColumn<Json>("stored");
        QTest::addColumn<bool>("hasCustom");
        QTest::newRow("none") << Json() << false;
        QTest::newRow("good") << palette(0xFF101010, 0xFF00FF00, 0xFFFFFFFF, 0xFF888888, 0xFFFF00FF) << true;
        Json lacking = palette(0xFF101010, 0xFF00FF00, 0xFFFFFFFF, 0xFF888888, 0xFFFF00FF);
        lacking.erase("accent");
        QTest::newRow("lacks accent") << lacking << false;
        Json text = palette(0xFF101010, 0xFF00FF00, 0xFFFFFFFF, 0xFF888888, 0xFFFF00FF);
        text["bg"] = "#101010";
        QTest::newRow("bg is text") << text << false;
        Json fraction = palette(0xFF101010, 0xFF00FF00, 0xFFFFFFFF, 0xFF888888, 0xFFFF00FF);
        fraction["text"] = 1.5;
        QTest::newRow("text is a fraction") << fraction << false;
    }
    void paletteStrip() {
        QFETCH(Json, stored);
        QFETCH(bool, hasCustom);
        WindowRig rig;
        if (!stored.is_null()) rig.config.saveProperty("custom_palette", stored);
        QVERIFY(openPage(rig, narrow));
        QCOMPARE(visibleItems(rig, u"pallete"_s).size(), 6);
        QCOMPARE(rig.item(u"customPallete"_s)->isVisible(), hasCustom);
        QCOMPARE(rig.item(u"palleteDivider"_s)->isVisible(), hasCustom);
        // A tap on the first built-in palette (Dracula) takes it and stores it.
        AppearanceState& appearance = *rig.app().appearanceState();
        appearance.changeTheme(LightThemeColors);
        rig.click(visibleItems(rig, u"pallete"_s).first());
        QTRY_COMPARE_WITH_TIMEOUT(appearance.color(ColorType::bg), DraculaLikeThemeColors.bg, waitMs);
        QCOMPARE(storedColor(rig.config, "colors", "bg"), DraculaLikeThemeColors.bg);
    }

    // Save palette stores the colours, and the custom swatch then starts the strip.
    void savePalette() {
        WindowRig rig;
        QVERIFY(openPage(rig, narrow));
        AppearanceState& appearance = *rig.app().appearanceState();
        appearance.changeTheme(GruvboxLikeThemeColors);
        QVERIFY(!rig.item(u"customPallete"_s)->isVisible());
        rig.click(rig.item(u"savePaletteButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"customPallete"_s)->isVisible(), waitMs);
        QCOMPARE(storedColor(rig.config, "custom_palette", "accent"), GruvboxLikeThemeColors.accent);
        rig.grab();
        QQuickItem* custom = rig.item(u"customPallete"_s);
        for (QQuickItem* builtIn : visibleItems(rig, u"pallete"_s)) QVERIFY(custom->x() < builtIn->x());
        // A tap on it brings those colours back.
        appearance.changeTheme(DarkThemeColors);
        rig.click(custom);
        QTRY_COMPARE_WITH_TIMEOUT(appearance.color(ColorType::bg), GruvboxLikeThemeColors.bg, waitMs);
    }

    // The picker's Save sets and stores the picked colour; a tap outside or Escape changes nothing.
    void colorPicker_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("saves");
        QTest::newRow("Save") << u"pickerSaveButton"_s << true;
        QTest::newRow("tap outside") << u"outside"_s << false;
        QTest::newRow("Escape") << u"escape"_s << false;
    }
    void colorPicker() {
        QFETCH(QString, how);
        QFETCH(bool, saves);
        WindowRig rig;
        QVERIFY(openPage(rig, narrow));
        AppearanceState& appearance = *rig.app().appearanceState();
        const Json storedBefore = rig.config.getProperty("colors");
        const quint32 before = appearance.color(ColorType::primary);
        rig.click(rig.item(u"colorButton_primary"_s));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"colorPickerArea"_s), waitMs);
        rig.grab();
        QQuickItem* area = rig.item(u"colorPickerArea"_s);
        QVERIFY(area->width() <= 300);
        // The top right corner: full saturation and value of the hue.
        QTest::mouseClick(rig.window(), Qt::LeftButton, {}, area->mapToScene({area->width() - 1, 1}).toPoint());
        const QColor picked = rig.item(u"colorPicker"_s)->property("color").value<QColor>();
        QVERIFY(picked.rgba() != before);
        QCOMPARE(appearance.color(ColorType::primary), before); // no live change
        if (how == u"outside"_s) QTest::mouseClick(rig.window(), Qt::LeftButton, {}, QPoint(3, 3));
        else if (how == u"escape"_s) rig.key(Qt::Key_Escape);
        else rig.click(rig.item(how));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"colorPickerDialog"_s), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(appearance.color(ColorType::primary), saves ? picked.rgba() : before, waitMs);
        if (saves) QCOMPARE(storedColor(rig.config, "colors", "primary"), picked.rgba());
        else QCOMPARE(rig.config.getProperty("colors"), storedBefore);
    }

    // While the dynamic theme shows cover colours, saving stores the user's colours, not the cover's.
    void coverColoursNeverStored() {
        WindowRig rig;
        QVERIFY(openPage(rig, narrow));
        AppearanceState& appearance = *rig.app().appearanceState();
        appearance.changeTheme(AyuLikeThemeColors);
        appearance.onAmbientModeChange(AmbientMode::all);
        // No track playing: the colours of a track without a picture.
        QTRY_COMPARE_WITH_TIMEOUT(appearance.color(ColorType::bg), AppearanceState::noPictureColors.second, waitMs);
        QCOMPARE(appearance.color(ColorType::primary), AppearanceState::noPictureColors.first);

        rig.click(rig.item(u"savePaletteButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.config.getProperty("custom_palette").is_null(), waitMs);
        QCOMPARE(storedColor(rig.config, "custom_palette", "bg"), AyuLikeThemeColors.bg);
        QCOMPARE(storedColor(rig.config, "custom_palette", "primary"), AyuLikeThemeColors.primary);

        // The picker's Save stores the picked role; the cover's roles keep the stored colours.
        rig.click(rig.item(u"colorButton_accent"_s));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"colorPickerArea"_s), waitMs);
        rig.grab();
        QQuickItem* area = rig.item(u"colorPickerArea"_s);
        QTest::mouseClick(rig.window(), Qt::LeftButton, {}, area->mapToScene({area->width() / 2, area->height() / 2}).toPoint());
        const QColor picked = rig.item(u"colorPicker"_s)->property("color").value<QColor>();
        rig.click(rig.item(u"pickerSaveButton"_s));
        QTRY_COMPARE_WITH_TIMEOUT(storedColor(rig.config, "colors", "accent"), picked.rgba(), waitMs);
        QCOMPARE(storedColor(rig.config, "colors", "bg"), AyuLikeThemeColors.bg);
        QCOMPARE(storedColor(rig.config, "colors", "primary"), AyuLikeThemeColors.primary);
        QCOMPARE(appearance.color(ColorType::bg), AppearanceState::noPictureColors.second);
    }

    // Opacity shows bgAlpha on a 0..100 scale: 204 is 80, and releasing at 80 stores 204 again.
    void opacityScale() {
        WindowRig rig;
        QVERIFY(openPage(rig, wide));
        QQuickItem* slider = rig.item(u"opacitySlider"_s);
        QCOMPARE(slider->property("value").toDouble(), 80.0);
        scrollTo(rig, slider);
        QQuickItem* thumb = slider->findChild<QQuickItem*>(u"thumb"_s);
        rig.click(thumb);
        QTRY_COMPARE_WITH_TIMEOUT(rig.config.getProperty("bgAlpha"), Json(204), waitMs);
        QCOMPARE(rig.app().appearanceState()->bgAlpha(), 204);
    }

    // A corner slider changes nothing while dragged; the release sets and stores the whole value.
    void cornerSliderActsOnRelease() {
        WindowRig rig;
        QVERIFY(openPage(rig, narrow));
        AppearanceState& appearance = *rig.app().appearanceState();
        QQuickItem* slider = rig.item(u"thumbnailCornersSlider"_s);
        scrollTo(rig, slider);
        QQuickItem* thumb = slider->findChild<QQuickItem*>(u"thumb"_s);
        const QPoint from = WindowRig::centreOf(thumb);
        QTest::mousePress(rig.window(), Qt::LeftButton, {}, from);
        for (int i = 1; i <= 10; ++i) QTest::mouseMove(rig.window(), from + QPoint(20 * i, 0), 5);
        const double dragged = slider->property("value").toDouble();
        QVERIFY(dragged > 4);
        QCOMPARE(dragged, std::round(dragged));
        QCOMPARE(appearance.thumbnailRadius(), 4.0);
        QVERIFY(rig.config.getProperty("thumbnailRadius").is_null());
        QQuickItem* label = slider->findChild<QQuickItem*>(u"doubleSliderLabel"_s);
        QVERIFY(label->isVisible());
        QTest::mouseRelease(rig.window(), Qt::LeftButton, {}, from + QPoint(200, 0), 5);
        QTRY_COMPARE_WITH_TIMEOUT(appearance.thumbnailRadius(), dragged, waitMs);
        QCOMPARE(rig.config.getProperty("thumbnailRadius"), Json(dragged));
    }

    // Cards, separators and selects take the tints of every new background while their page is
    // shown: a palette tapped on the Appearance page, the dynamic theme coming and going, and a
    // new theme while the Settings or Plugins page is open.
    void tintsFollowTheBackground_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("change");
        QTest::newRow("Light tapped") << u"appearance"_s << u"tap Light"_s;
        QTest::newRow("back from Light") << u"appearance"_s << u"tap Dracula after Light"_s;
        QTest::newRow("dynamic theme on") << u"appearance"_s << u"dynamic on"_s;
        QTest::newRow("dynamic theme off") << u"appearance"_s << u"dynamic off"_s;
        QTest::newRow("Settings page") << u"settings"_s << u"Light"_s;
        QTest::newRow("Plugins page") << u"plugins"_s << u"Light"_s;
    }
    void tintsFollowTheBackground() {
        QFETCH(QString, page);
        QFETCH(QString, change);
        WindowRig rig;
        QVERIFY(rig.start(narrow));
        rig.config.saveProperty("isPluginsDisclaimerRead_v2", true);
        AppearanceState& appearance = *rig.app().appearanceState();
        if (change == u"tap Dracula after Light"_s) appearance.changeTheme(LightThemeColors);
        if (change == u"dynamic off"_s) {
            appearance.changeTheme(DraculaLikeThemeColors);  // stored: turning the mode off brings them back
            appearance.onAmbientModeChange(AmbientMode::all);
            QTRY_COMPARE_WITH_TIMEOUT(appearance.color(ColorType::bg), AppearanceState::noPictureColors.second, waitMs);
        }
        const Pages shown = page == u"settings"_s ? Pages::settings : page == u"plugins"_s ? Pages::plugins : Pages::appearance;
        rig.app().appState()->tapSidebar(int(shown));
        const QString body = page == u"settings"_s ? u"settingsMain"_s : page == u"plugins"_s ? u"myPlugins"_s : u"appearanceBody"_s;
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(body), waitMs);
        rig.grab();
        const quint32 before = appearance.color(ColorType::bg);
        QVERIFY2(staleTints(rig).isEmpty(), qPrintable(staleTints(rig).join(u"; "_s)));

        if (change.startsWith(u"tap "_s)) rig.click(visibleItems(rig, u"pallete"_s).at(change == u"tap Light"_s ? 4 : 0));
        else if (change == u"dynamic on"_s) appearance.onAmbientModeChange(AmbientMode::all);
        else if (change == u"dynamic off"_s) appearance.onAmbientModeChange(AmbientMode::off);
        else appearance.changeTheme(LightThemeColors);
        const quint32 expected = change == u"tap Dracula after Light"_s ? DraculaLikeThemeColors.bg
                               : change == u"dynamic on"_s              ? AppearanceState::noPictureColors.second
                               : change == u"dynamic off"_s             ? DraculaLikeThemeColors.bg
                                                                        : LightThemeColors.bg;
        QTRY_COMPARE_WITH_TIMEOUT(appearance.color(ColorType::bg), expected, waitMs);
        QVERIFY(expected != before);
        rig.grab();
        const QStringList stale = staleTints(rig);
        QVERIFY2(stale.isEmpty(), qPrintable(stale.join(u"; "_s)));
    }

    // The wallpaper card shows only in the wide layout.
    void wallpaperCardByLayout_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("shown");
        QTest::newRow("narrow") << narrow << false;
        QTest::newRow("wide") << wide << true;
    }
    void wallpaperCardByLayout() {
        QFETCH(QSize, size);
        QFETCH(bool, shown);
        WindowRig rig;
        QVERIFY(openPage(rig, size));
        QCOMPARE(rig.item(u"wallpaperCard"_s)->isVisible(), shown);
        QVERIFY(rig.item(u"fontRow"_s)->isVisible());
    }

    // The dynamic theme select shows each of its labels whole, in both layouts.
    void dynamicThemeLabelsWhole_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("mode");
        for (const auto& [name, size] : {std::pair{"narrow", narrow}, std::pair{"wide", wide}})
            for (const char* mode : {"off", "playback", "all"})
                QTest::addRow("%s %s", name, mode) << size << QString::fromLatin1(mode);
    }
    void dynamicThemeLabelsWhole() {
        QFETCH(QSize, size);
        QFETCH(QString, mode);
        WindowRig rig;
        QVERIFY(openPage(rig, size));
        QQuickItem* select = rig.item(u"dynamicThemeSelect"_s);
        QVERIFY(select);
        select->setProperty("initial", mode);
        scrollTo(rig, select);
        auto* shown = select->property("contentItem").value<QQuickItem*>();
        QVERIFY(!shown->property("text").toString().isEmpty());
        QCOMPARE(shown->property("truncated").toBool(), false);
        QVERIFY(select->mapToItem(rig.item(u"appearanceBody"_s), QPointF(select->width(), 0)).x() <=
                rig.item(u"appearanceBody"_s)->width());
    }

    // Refused files leave the setting as it was and say why in a snack bar.
    void refusedFiles_data() {
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        QTest::newRow("upper-case PNG wallpaper") << u"bgImagePicked"_s << u"wall.PNG"_s
                                                   << u"File must have \"png\", \"jpg\", \"jpeg\" extension."_s;
        QTest::newRow("woff font") << u"fontPicked"_s << u"font.woff"_s << u"File must have \"ttf\" or \"otf\" extension."_s;
    }
    void refusedFiles() {
        QFETCH(QString, picked);
        QFETCH(QString, file);
        QFETCH(QString, message);
        WindowRig rig;
        QVERIFY(openPage(rig, wide));
        const QString path = rig.musicDir + u'/' + file;
        QFile(path).open(QIODevice::WriteOnly);
        AppearanceState& appearance = *rig.app().appearanceState();
        QVERIFY(QMetaObject::invokeMethod(rig.item(u"appearanceBody"_s), picked.toLatin1().constData(),
                                          Q_ARG(QVariant, QVariant(QUrl::fromLocalFile(path)))));
        QTRY_COMPARE_WITH_TIMEOUT(rig.item(u"snackBarText"_s)->property("text").toString(), message, waitMs);
        QVERIFY(!appearance.bgImagePath());
        QCOMPARE(appearance.fontFamily(), u"Roboto"_s);
    }
};

QTEST_MAIN(TestAppearancePage)
#include "tst_appearance_page.moc"
