/*
 * Checks AppearanceState from three sides at once: the values it answers, the number of `changed`
 * notifications, and what lands in the settings file. A test first fills `config->properties`,
 * then calls make() to build the state from them, acts on it, and compares. Tracks and their
 * covers arrive through a playback rig over a fake native player, and the player sheet is a small
 * fake moved by hand. Cover colours come either from the real worker derivation or from coroutines
 * held back by a Completion, which lets a test decide when, in what order and whether they finish.
 */
#include "logic/Completion.h"
#include "logic/Exception.h"
#include "logic/EventRegistrar.h"
#include "logic/async.h"
#include "logic/lang/EnLang.h"
#include "logic/lang/RuLang.h"
#include "states/AppearanceState.h"
#include "audio/fake_native_player_helpers.h"
#include "playback/playback_rig.h"
#include "testutil.h"

#include <QLocale>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The application state's player sheet, as the appearance state sees it.
struct FakeSheet : ControlsSheetLink {
    // The answer to controlsSheetDegree(). Assigning it directly would change that answer without
    // telling the listener, so tests go through move().
    OpenDegree degree = OpenDegree::closed;
    // One slot only: a second registration replaces the first. Empty until something registers,
    // which is why move() tests it.
    std::function<void(OpenDegree)> handler;
    OpenDegree controlsSheetDegree() const override { return degree; }
    void setOnSheetControlsToggle(std::function<void(OpenDegree)> h) override { handler = std::move(h); }
    // Stores the new degree before calling the handler, so a handler that asks
    // controlsSheetDegree() back already gets the new value.
    void move(OpenDegree to) {
        degree = to;
        if (handler) handler(to);
    }
};

// Gives the file's encoded bytes, not a decoded picture. They serve both as a track's embedded
// picture and as a key to tell one cover from another in a custom deriver.
QByteArray cover(const QString& name) { return readAll(fixturePath(QStringLiteral("colors/") + name)); }

// Looks up the reference colour for one cover and one scheme role. The JSON is parsed on the first
// call and kept for the rest of the run. Its values are strings of hex digits, read with base 16,
// so "ff336699" becomes 0xFF336699; a missing name or role throws from at() and a string that is
// no number throws from stoul().
material::Argb expectedColor(const QString& name, const char* role) {
    static const Json expected = parseJson(readAll(fixturePath(QStringLiteral("colors/expected.json"))));
    return material::Argb(std::stoul(expected.at(name.toStdString()).at(role).get<std::string>(), nullptr, 16));
}

// Comparing colours as hex text makes a failed QCOMPARE readable: 0xFF336699 prints as ff336699
// and not as 4281558681.
QString hex(quint32 argb) { return QString::number(argb, 16); }

QCoro::Task<std::optional<material::SchemeColors>> afterCompletion(std::shared_ptr<Completion> gate,
                                                                   material::SchemeColors colors) {
    auto waiting = Completion::wait(gate);
    co_await std::move(waiting);
    co_return colors;
}

// The shape the settings use under both "colors" and "custom_palette": five named plain numbers,
// so opaque black is stored as 4278190080 (0xFF000000).
Json colorsJson(const ThemeColors& c) {
    return Json{{"bg", c.bg}, {"primary", c.primary}, {"text", c.text}, {"subtitle", c.subtitle}, {"accent", c.accent}};
}

// The values go in by position, not by name, so this order has to agree with the one
// AppearanceState::Colors uses.
AppearanceState::Colors colorsOf(const ThemeColors& c) { return {c.bg, c.primary, c.text, c.subtitle, c.accent}; }

// The palette as the pages exchange it, with QColor values in place of numbers. fromRgba() keeps
// the alpha byte, which the plain QColor(QRgb) constructor would drop.
QVariantMap paletteOf(const ThemeColors& c) {
    return {{"bg", QColor::fromRgba(c.bg)},         {"primary", QColor::fromRgba(c.primary)},
            {"text", QColor::fromRgba(c.text)},     {"subtitle", QColor::fromRgba(c.subtitle)},
            {"accent", QColor::fromRgba(c.accent)}};
}

// Calls the invokable named `method` whose parameter types are those of `args`, as QML does;
// answers its return value (invalid for none).
QVariant invoke(QObject* object, const QByteArray& method, const QVariantList& args) {
    // Failures are answered as a marker text and not checked in here, because a QCOMPARE inside a
    // helper would only leave the helper. The marker differs from any answer the rows expect, so
    // the caller's comparison fails and shows it.
    const QMetaObject* meta = object->metaObject();
    // Starting at methodOffset() leaves out what is inherited from QObject and looks only at
    // methods the object's own class declares.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        // Q_INVOKABLE methods have the type Method; signals and slots carry other types and are
        // passed over even if the name fits.
        if (m.methodType() != QMetaMethod::Method || m.name() != method || m.parameterCount() != args.size()) continue;
        bool matches = true;
        // The types must be identical, with no conversion tried. This picks the right overload,
        // such as the one of changeColor_n that takes a role name and a QColor, but it also means
        // an int argument will not find a method that takes a double.
        for (int p = 0; p < args.size(); ++p) matches = matches && m.parameterMetaType(p) == args[p].metaType();
        // The argument array below has two places, so a longer list can never be passed on and
        // ends in the "no invokable" answer.
        if (!matches || args.size() > 2) continue;
        // A QVariant made from the return type alone holds a default value of that type, which
        // gives the call below somewhere to write its result. For void it stays invalid, matching
        // the invalid `answer` in the rows.
        QVariant answer = m.returnMetaType() == QMetaType::fromType<void>() ? QVariant() : QVariant(m.returnMetaType());
        // Places not filled stay empty arguments, which QMetaMethod::invoke() takes as the end of
        // the list.
        std::array<QGenericArgument, 2> a{};
        for (int p = 0; p < args.size(); ++p) a[size_t(p)] = QGenericArgument(args[p].typeName(), args[p].constData());
        // This points into `answer`'s own storage, so `answer` must neither be reassigned nor
        // copied away before the call has returned.
        const QGenericReturnArgument r = answer.isValid() ? QGenericReturnArgument(m.typeName(), answer.data())
                                                          : QGenericReturnArgument();
        // A direct connection runs the method before invoke() returns; with a queued one there
        // would be no return value to read.
        if (!m.invoke(object, Qt::DirectConnection, r, a[0], a[1])) return QStringLiteral("<invoke failed>");
        return answer;
    }
    return QStringLiteral("<no invokable ") + QString::fromLatin1(method) + QLatin1Char('>');
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so no row sees
// the settings, tracks or sheet of another. A function ending in _data supplies the rows for the
// function it is named after. The states built by make() are locals of the tests and are gone
// before cleanup() takes apart what they were given.
class TestAppearanceState : public QObject {
    Q_OBJECT

    std::unique_ptr<TempXdg> xdg;
    // Stored settings go into its `properties` before make(), since the state picks them up while
    // it is constructed.
    std::unique_ptr<Config> config;
    // Must outlive `rig`, which is built on its platform().
    std::unique_ptr<FakeNativePlayer> native;
    std::unique_ptr<Rig> rig;
    FakeSheet sheet;
    // How often colours were asked for. The default deriver in make() counts here; a test that
    // passes its own deriver has to count for itself.
    int derivations = 0;

    // Builds a state from the current settings. Without a deriver it gets the real one, wrapped
    // only to count the calls, so those tests decode covers in earnest and have to wait for the
    // result. A test that needs control over the timing passes its own.
    std::unique_ptr<AppearanceState> make(AppearanceState::SchemeDeriver deriver = {}) {
        if (!deriver) {
            deriver = [this](QByteArray bytes) {
                ++derivations;
                return AppearanceState::deriveOnWorker(std::move(bytes));
            };
        }
        return std::make_unique<AppearanceState>(*config, sheet, *rig->playback, std::move(deriver));
    }

    // Tracks with the given covers ("" for none), loaded into the queue.
    void loadTracks(const QStringList& covers) {
        MusicItemList list;
        // The index makes each title and path distinct: the first track is "t0" at /m/0.mp3, the
        // second "t1" at /m/1.mp3.
        for (qsizetype i = 0; i < covers.size(); ++i) {
            Tags tags{.title = QStringLiteral("t%1").arg(i)};
            if (!covers[i].isEmpty()) tags.picture = PictureTag{QStringLiteral("image/png"), cover(covers[i])};
            list.append(fileTrack(QStringLiteral("/m/%1.mp3").arg(i), tags));
        }
        // Loading chooses no track by itself; the tests call setCurrIdx() afterwards to make one
        // current.
        rig->playback->load(list);
    }

    // Reads the file back from disk instead of looking at `config->properties`, so a setter that
    // changed only the memory and did not save would be noticed.
    Json storedFile() const { return parseJson(readAll(config->configFilepath())); }

private Q_SLOTS:
    void init() {
        xdg = std::make_unique<TempXdg>();
        config = std::make_unique<Config>();
        // The directory is set before anything is read or saved, which keeps the tests inside the
        // temporary one.
        config->appDir = xdg->appDir();
        QDir().mkpath(config->appDir);
        // Starts with no key at all, which the checks for a key staying absent depend on.
        config->properties = Json::object();
        native = std::make_unique<FakeNativePlayer>();
        rig = std::make_unique<Rig>(native->platform());
        sheet = FakeSheet{};
        derivations = 0;
        // The current language is global, not part of the state, so what one test chose would
        // otherwise leak into the next.
        setCurrentLang(std::make_shared<const EnLang>());
        // The default locale is process-wide as well, and it decides the language when none is
        // stored. The language rows change it.
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    }
    // Releases in the reverse order of init(): the rig goes before the native player it was built
    // on, and the temporary directory goes last.
    void cleanup() {
        rig.reset();
        native.reset();
        config.reset();
        xdg.reset();
    }

    // The rows close in on the limit from both sides: a weighted brightness of 128 counts as light
    // and 127.97 as dark. The pure greens show that the channels are weighted and not averaged,
    // since a plain average of 219, 0 and 0 would be 73 and therefore dark.
    void isDark_data() {
        QTest::addColumn<quint32>("color");
        QTest::addColumn<bool>("dark");
        QTest::newRow("grey 128") << 0xFF808080u << false;
        QTest::newRow("grey 127") << 0xFF7F7F7Fu << true;
        QTest::newRow("dracula bg") << DraculaLikeThemeColors.bg << true;
        QTest::newRow("light bg") << LightThemeColors.bg << false;
        QTest::newRow("pure green 219") << 0xFF00DB00u << false; // 0.587 * 219 = 128.6
        QTest::newRow("pure green 218") << 0xFF00DA00u << true;  // 127.97
    }
    void isDark() {
        QFETCH(quint32, color);
        QFETCH(bool, dark);
        QCOMPARE(AppearanceState::isDark(color), dark);
    }

    // The tints move from the background towards a contrast colour: white over a dark background,
    // black over a light one.
    void tintsOfTheDefaultColours() {
        auto state = make();
        const QColor half = state->lerpBgColor(0.5);
        const QColor bg = QColor::fromRgba(DraculaLikeThemeColors.bg);
        // The exact middle can fall between two channel values, for example (40 + 255) / 2 =
        // 147.5, so rounding either way is accepted.
        QVERIFY(std::abs(half.red() - (bg.red() + 255) / 2.0) <= 0.5);
        QVERIFY(std::abs(half.green() - (bg.green() + 255) / 2.0) <= 0.5);
        QVERIFY(std::abs(half.blue() - (bg.blue() + 255) / 2.0) <= 0.5);
        QCOMPARE(half.alpha(), 255);
        // The two ends must be exact: 0 is the background itself and 1 the full contrast colour.
        QCOMPARE(state->lerpBgColor(0).rgba(), DraculaLikeThemeColors.bg);
        QCOMPARE(state->lerpBgColor(1).rgba(), 0xFFFFFFFFu);
        // Without a wallpaper the surfaces are opaque.
        QCOMPARE(state->overBgAlpha(), 255);
        QCOMPARE(state->focusColor().alpha(), 255);
        QCOMPARE(state->hoverColor().rgba(), 0x09FFFFFFu);
        QCOMPARE(state->bgColorOrTransparent().rgba(), DraculaLikeThemeColors.bg);

        // A light background turns the contrast colour round, so the same calls now give black,
        // while the hover tint keeps its alpha of 9.
        state->changeTheme(LightThemeColors);
        QCOMPARE(state->lerpBgColor(1).rgba(), 0xFF000000u);
        QCOMPARE(state->hoverColor().rgba(), 0x09000000u);
    }

    void tintsOverAWallpaper() {
        auto state = make();
        // The answer is an error text or nothing, so `!` means accepted. The file need not exist
        // here: the path is judged by its extension, unlike a path read from the settings at
        // construction.
        QVERIFY(!state->changeBgImagePath(QStringLiteral("/w/wall.png")));
        // The default opacity of 204 is brought down to 50 for surfaces over a picture.
        QCOMPARE(state->focusColor().alpha(), 50);
        QCOMPARE(state->chosenTabColor().alpha(), 50);
        // The separator stays opaque even over a picture, unlike the tab and focus tints.
        QCOMPARE(state->separatorColor().alpha(), 255);
        // 0x32 is 50, the surface alpha, put in place of the background's own alpha byte.
        QCOMPARE(state->overBgColorWithAlpha().rgba(), (DraculaLikeThemeColors.bg & 0x00FFFFFF) | 0x32000000u);
        QCOMPARE(state->bgColorOrTransparent().alpha(), 0);
        // With a picture the background colour is left out until the opacity is full; at 255 it is
        // painted opaque even though the wallpaper is still set.
        state->changeBgAlpha(255);
        QCOMPARE(state->bgColorOrTransparent().rgba(), DraculaLikeThemeColors.bg);
    }

    // With a picture the surface alpha is the opacity held between 10 and 50: 204 gives 50, 30
    // stays 30 and 5 is raised to 10. Without a picture it is 255 whatever the opacity.
    void changeBgAlpha_data() {
        QTest::addColumn<bool>("withPicture");
        QTest::addColumn<int>("alpha");
        QTest::addColumn<int>("overBgAlpha");
        QTest::newRow("204 with picture") << true << 204 << 50;
        QTest::newRow("5 with picture") << true << 5 << 10;
        QTest::newRow("30 with picture") << true << 30 << 30;
        QTest::newRow("204 without") << false << 204 << 255;
        QTest::newRow("5 without") << false << 5 << 255;
    }
    void changeBgAlpha() {
        QFETCH(bool, withPicture);
        QFETCH(int, alpha);
        QFETCH(int, overBgAlpha);
        auto state = make();
        // Set before the spy exists, so that its notification is not counted with the one from
        // changeBgAlpha().
        if (withPicture) QVERIFY(!state->changeBgImagePath(QStringLiteral("/w/wall.jpg")));
        QSignalSpy changed(state.get(), &AppearanceState::changed);
        state->changeBgAlpha(alpha);
        QCOMPARE(state->bgAlpha(), alpha);
        QCOMPARE(state->overBgAlpha(), overBgAlpha);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(storedFile().at("bgAlpha"), alpha);
        // Also run in the rows without a picture: resetting when nothing is set still writes the
        // key, as null, and does not remove it.
        state->resetBgImagePath();
        QCOMPARE(state->overBgAlpha(), 255);
        QVERIFY(storedFile().at("bgImagePath").is_null());
    }

    // The extension is compared with its case, and only the end of the name counts, so "a.PNG" and
    // "a.png.txt" are both refused.
    void changeBgImagePath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("png") << "/w/a.png" << true;
        QTest::newRow("jpg") << "/w/a.jpg" << true;
        QTest::newRow("jpeg") << "/w/a.jpeg" << true;
        QTest::newRow("upper-case PNG") << "/w/a.PNG" << false;
        QTest::newRow("gif") << "/w/a.gif" << false;
        QTest::newRow("png inside") << "/w/a.png.txt" << false;
    }
    void changeBgImagePath() {
        QFETCH(QString, path);
        QFETCH(bool, accepted);
        auto state = make();
        const std::optional<QString> error = state->changeBgImagePath(path);
        // A refused path must leave no trace: no path in the state, surfaces still opaque and no
        // key in the settings.
        if (!accepted) {
            QCOMPARE(error, QStringLiteral("File must have \"png\", \"jpg\", \"jpeg\" extension."));
            QVERIFY(!state->bgImagePath());
            QCOMPARE(state->overBgAlpha(), 255);
            QVERIFY(!config->properties.contains("bgImagePath"));
            return;
        }
        QVERIFY(!error);
        QCOMPARE(state->bgImagePath(), path);
        QCOMPARE(state->overBgAlpha(), 50);
        QCOMPARE(storedFile().at("bgImagePath"), path.toStdString());
    }

    void storedBackgroundPictureMustExist() {
        const QString wall = xdg->appDir() + QStringLiteral("/wall.png");
        // The constructor checks that a stored picture exists, so this test needs a real file,
        // whereas the setter tests use made-up paths.
        QVERIFY(writeAll(wall, cover(QStringLiteral("red.png"))));
        config->properties["bgImagePath"] = wall.toStdString();
        config->properties["bgAlpha"] = 30;
        // The state is a temporary that ends with this statement, so the file is removed with no
        // state around and the next one starts afresh. The result is 30 because that lies within
        // the 10 to 50 allowed over a picture.
        QCOMPARE(make()->overBgAlpha(), 30);
        QVERIFY(QFile::remove(wall));
        auto state = make();
        QVERIFY(!state->bgImagePath());
        QCOMPARE(state->overBgAlpha(), 255);
        QCOMPARE(config->properties.at("bgImagePath"), wall.toStdString()); // not rewritten
    }

    // The values fall back to 204, 4, 10 and 0 when they are absent, of the wrong type or out of
    // range. None of these cases may stop the state from being built.
    void storedSizes_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("bgAlpha");
        QTest::addColumn<double>("thumbnailRadius");
        QTest::addColumn<double>("coverRadius");
        QTest::addColumn<double>("padding");
        QTest::newRow("absent") << QByteArray("{}") << 204 << 4.0 << 10.0 << 0.0;
        QTest::newRow("good") << QByteArray(R"({"bgAlpha":100,"thumbnailRadius":6,"coverRadius":2.5,"contentPaddingBaseHor":12.5})")
                              << 100 << 6.0 << 2.5 << 12.5;
        QTest::newRow("wrong types") << QByteArray(R"({"bgAlpha":"x","thumbnailRadius":"big","coverRadius":null,"contentPaddingBaseHor":[1]})")
                                     << 204 << 4.0 << 10.0 << 0.0;
        QTest::newRow("out of range") << QByteArray(R"({"bgAlpha":300,"thumbnailRadius":-2,"coverRadius":-0.5,"contentPaddingBaseHor":-8})")
                                      << 204 << 4.0 << 10.0 << 0.0;
        // A fraction is not rounded to 12 or 13 but refused as a whole, so the default of 204
        // applies.
        QTest::newRow("fractional alpha") << QByteArray(R"({"bgAlpha":12.5})") << 204 << 4.0 << 10.0 << 0.0;
    }
    void storedSizes() {
        QFETCH(QByteArray, stored);
        QFETCH(int, bgAlpha);
        QFETCH(double, thumbnailRadius);
        QFETCH(double, coverRadius);
        QFETCH(double, padding);
        config->properties = parseJson(stored);
        auto state = make();
        QCOMPARE(state->bgAlpha(), bgAlpha);
        QCOMPARE(state->thumbnailRadius(), thumbnailRadius);
        QCOMPARE(state->coverRadius(), coverRadius);
        QCOMPARE(state->contentPaddingBaseHor(), padding);
    }

    // Each colour is judged by itself: a good one is used even if its neighbours are bad, and the
    // bad or missing ones take the default palette's value. Unknown keys are ignored.
    void storedColors_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<quint32>("bg");
        QTest::addColumn<quint32>("primary");
        QTest::addColumn<quint32>("text");
        const quint32 dBg = DraculaLikeThemeColors.bg, dPrimary = DraculaLikeThemeColors.primary,
                      dText = DraculaLikeThemeColors.text;
        QTest::newRow("all five") << QByteArray(colorsJson(GruvboxLikeThemeColors).dump().c_str()) << GruvboxLikeThemeColors.bg
                                  << GruvboxLikeThemeColors.primary << GruvboxLikeThemeColors.text;
        QTest::newRow("bg only") << QByteArray(R"({"bg":4278190080})") << 0xFF000000u << dPrimary << dText;
        QTest::newRow("bad value and unknown key")
            << QByteArray(R"({"bg":4278190080,"primary":"red","text":-1,"glow":1})") << 0xFF000000u << dPrimary << dText;
        // 4294967296 is 2 to the power of 32, one more than fits. Cut down to 32 bits it would
        // become 0, fully transparent, so it has to be refused and not truncated.
        QTest::newRow("beyond 32 bits") << QByteArray(R"({"primary":4294967296})") << dBg << dPrimary << dText;
        // Even a value of the wrong kind altogether yields the complete default palette.
        QTest::newRow("not a map") << QByteArray(R"([1,2])") << dBg << dPrimary << dText;
    }
    void storedColors() {
        QFETCH(QByteArray, stored);
        QFETCH(quint32, bg);
        QFETCH(quint32, primary);
        QFETCH(quint32, text);
        config->properties["colors"] = parseJson(stored);
        auto state = make();
        QCOMPARE(hex(state->color(ColorType::bg)), hex(bg));
        QCOMPARE(hex(state->color(ColorType::primary)), hex(primary));
        QCOMPARE(hex(state->color(ColorType::text)), hex(text));
    }

    // Follows one palette through its three places: the colours shown, the saved "colors" and the
    // separate "custom_palette".
    void themeAndPalettes() {
        auto state = make();
        QSignalSpy changed(state.get(), &AppearanceState::changed);
        state->changeTheme(SynthwaveLikeThemeColors);
        QCOMPARE(state->colors(), colorsOf(SynthwaveLikeThemeColors));
        QCOMPARE(storedFile().at("colors"), colorsJson(SynthwaveLikeThemeColors));
        state->changeColor_n(ColorType::accent, 0xFF123456);
        QCOMPARE(state->color(ColorType::accent), 0xFF123456u);
        QCOMPARE(storedFile().at("colors").at("accent"), SynthwaveLikeThemeColors.accent); // a preview only
        // Neither choosing a theme nor previewing a colour creates a custom palette; only the save
        // below does.
        QVERIFY(!state->getCustomTheme());
        QVERIFY(state->saveCustomPalette());
        // One notification each for the theme, the previewed accent and the saved palette.
        QCOMPARE(changed.count(), 3);
        const std::optional<CustomThemeColors> custom = state->getCustomTheme();
        QVERIFY(custom);
        // The palette is taken from the colours shown, so it includes the previewed accent that
        // "colors" in the file does not have.
        QCOMPARE(custom->accent, 0xFF123456u);
        QCOMPARE(custom->bg, SynthwaveLikeThemeColors.bg);
    }

    // Unlike the stored "colors", a custom palette is not filled up from the defaults: one missing
    // or bad entry and there is no custom palette at all.
    void customPaletteNeedsAllFive_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("one missing") << QByteArray(R"({"bg":1,"primary":2,"text":3,"subtitle":4})");
        QTest::newRow("one bad") << QByteArray(R"({"bg":1,"primary":2,"text":3,"subtitle":4,"accent":"x"})");
        QTest::newRow("not a map") << QByteArray(R"("dracula")");
    }
    void customPaletteNeedsAllFive() {
        QFETCH(QByteArray, stored);
        config->properties["custom_palette"] = parseJson(stored);
        QVERIFY(!make()->getCustomTheme());
    }

    // A stored language wins over the locale. An unknown stored name also counts as stored: with a
    // Russian locale it gives English and does not fall back to the locale.
    void languageFromSettingsOrLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("language");
        QTest::newRow("ru_RU, none stored") << "ru_RU" << QByteArray() << "russian";
        QTest::newRow("de_DE, none stored") << "de_DE" << QByteArray() << "english";
        QTest::newRow("de_DE, russian stored") << "de_DE" << QByteArray(R"("russian")") << "russian";
        QTest::newRow("ru_RU, english stored") << "ru_RU" << QByteArray(R"("english")") << "english";
        QTest::newRow("ru_RU, unknown stored") << "ru_RU" << QByteArray(R"("klingon")") << "english";
    }
    void languageFromSettingsOrLocale() {
        QFETCH(QString, locale);
        QFETCH(QByteArray, stored);
        QFETCH(QString, language);
        QLocale::setDefault(QLocale(locale));
        // Empty bytes mean that nothing is stored. They are not valid JSON, so they must not reach
        // the parser.
        if (!stored.isEmpty()) config->properties["language"] = parseJson(stored);
        auto state = make();
        // Building the state is enough to set the global language; nothing is asked of the state
        // itself.
        QCOMPARE(lang().name, language);
    }

    void setLangSavesAndNotifies() {
        auto state = make();
        QSignalSpy changed(state.get(), &AppearanceState::changed);
        state->setLang(std::make_shared<const RuLang>());
        QCOMPARE(lang().name, QStringLiteral("russian"));
        // The settings hold the language's full name, not the code "ru" that the pages use.
        QCOMPARE(storedFile().at("language"), "russian");
        QCOMPARE(changed.count(), 1);
    }

    void fontChoices() {
        auto state = make();
        // With no font stored, loading still answers a text, naming the default family. An answer
        // from loadFont() is therefore not necessarily an error.
        QCOMPARE(waitForTask(state->loadFont()), QStringLiteral("Using default font: \"Roboto\""));
        QCOMPARE(waitForTask(state->changeFont(QStringLiteral("/f/font.woff"))),
                 QStringLiteral("File must have \"ttf\" or \"otf\" extension."));
        QCOMPARE(state->fontFamily(), QStringLiteral("Roboto"));
        QVERIFY(!config->properties.contains("fontPath"));
        state->changeThumbnailRadius(7);
        // Zero is the lowest radius taken; the "negative corners" row in pageSetters_data() covers
        // what lies below.
        state->changeCoverRadius(0);
        QCOMPARE(storedFile().at("thumbnailRadius"), 7.0);
        QCOMPARE(storedFile().at("coverRadius"), 0.0);
        state->resetFont();
        // As with the wallpaper, resetting stores null and keeps the key.
        QVERIFY(storedFile().at("fontPath").is_null());
    }

    // The Appearance and Settings pages call these through the meta-object; each call saves its
    // setting (or leaves it absent) and notifies as often as the column says.
    void pageSetters_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QVariant>("answer"); // invalid: the call answers nothing
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("stored"); // "": the key stays absent
        QTest::addColumn<int>("notifications");
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("value");
        const QColor picked = QColor::fromRgba(0xFF123456);
        const auto dracula = [](quint32 c) { return QVariant(QColor::fromRgba(c)); };
        // Both broken palettes differ from a good one in the accent alone, so a refusal can only
        // come from that entry.
        QVariantMap shortOfAccent = paletteOf(GruvboxLikeThemeColors);
        shortOfAccent.remove("accent");
        QVariantMap badAccent = paletteOf(GruvboxLikeThemeColors);
        badAccent["accent"] = QStringLiteral("no colour");
        const QByteArray draculaJson = colorsJson(DraculaLikeThemeColors).dump().c_str();
        const QString badPicture = QStringLiteral("File must have \"png\", \"jpg\", \"jpeg\" extension.");

        // Changing a colour notifies but saves nothing, hence the absent key beside one
        // notification. saveColors() is the separate step that stores it.
        QTest::newRow("colour of a role") << QByteArray("changeColor_n") << QVariantList{"accent", picked} << QVariant()
                                          << QByteArray("colors") << QByteArray() << 1 << QByteArray("accentColor")
                                          << QVariant(picked);
        QVariantMap pickedMap = paletteOf(DraculaLikeThemeColors);
        pickedMap["subtitle"] = picked;
        // Compares the whole map to show that the other four colours keep their values.
        QTest::newRow("colour of a role, as a map")
            << QByteArray("changeColor_n") << QVariantList{"subtitle", picked} << QVariant() << QByteArray("colors")
            << QByteArray() << 1 << QByteArray("colors") << QVariant(pickedMap);
        // An unknown role name is ignored silently: no answer, no notification and no change.
        QTest::newRow("colour of no role") << QByteArray("changeColor_n") << QVariantList{"glow", picked} << QVariant()
                                           << QByteArray("colors") << QByteArray() << 0 << QByteArray("accentColor")
                                           << dracula(DraculaLikeThemeColors.accent);
        QTest::newRow("last built-in palette")
            << QByteArray("changeTheme") << QVariantList{AppearanceState::builtInPalettes().at(5)} << QVariant()
            << QByteArray("colors") << QByteArray(colorsJson(GruvboxLikeThemeColors).dump().c_str()) << 1
            << QByteArray("bgColor") << QVariant(QColor::fromRgba(GruvboxLikeThemeColors.bg));
        // A palette is taken whole or not at all. The background here is good, yet it must not be
        // applied because the accent is missing.
        QTest::newRow("palette short of a colour")
            << QByteArray("changeTheme") << QVariantList{QVariant(shortOfAccent)} << QVariant() << QByteArray("colors")
            << QByteArray() << 0 << QByteArray("bgColor") << dracula(DraculaLikeThemeColors.bg);
        QTest::newRow("palette with a bad colour")
            << QByteArray("changeTheme") << QVariantList{QVariant(badAccent)} << QVariant() << QByteArray("colors")
            << QByteArray() << 0 << QByteArray("bgColor") << dracula(DraculaLikeThemeColors.bg);
        // Saving changes nothing that is shown, so it succeeds without a notification.
        QTest::newRow("save colours") << QByteArray("saveColors") << QVariantList{} << QVariant(true)
                                      << QByteArray("colors") << draculaJson << 0 << QByteArray("bgColor")
                                      << dracula(DraculaLikeThemeColors.bg);
        QTest::newRow("save palette") << QByteArray("saveCustomPalette") << QVariantList{} << QVariant(true)
                                      << QByteArray("custom_palette") << draculaJson << 1
                                      << QByteArray("customPalette") << QVariant(paletteOf(DraculaLikeThemeColors));
        QTest::newRow("dynamic theme") << QByteArray("onAmbientModeChange") << QVariantList{"playback"} << QVariant()
                                       << QByteArray("ambientMode") << QByteArray(R"("playback")") << 1
                                       << QByteArray("ambientMode") << QVariant("playback");
        QTest::newRow("unknown dynamic theme") << QByteArray("onAmbientModeChange") << QVariantList{"sometimes"}
                                               << QVariant() << QByteArray("ambientMode") << QByteArray() << 0
                                               << QByteArray("ambientMode") << QVariant("off");
        // The file URL carries the blank in its path, and the plain local path is what gets
        // stored. An empty text as the answer means success here, where the C++ overload answers
        // an empty optional.
        QTest::newRow("wallpaper") << QByteArray("changeBgImagePath")
                                   << QVariantList{QUrl::fromLocalFile(QStringLiteral("/w/a b.png"))} << QVariant("")
                                   << QByteArray("bgImagePath") << QByteArray(R"("/w/a b.png")") << 1
                                   << QByteArray("bgImagePath") << QVariant("/w/a b.png");
        // A QUrl without a scheme is not a local file to Qt, and toLocalFile() would give an empty
        // text for it, so this form needs its own handling to be accepted.
        QTest::newRow("wallpaper as a plain path") << QByteArray("changeBgImagePath")
                                                   << QVariantList{QUrl(QStringLiteral("/w/b.jpeg"))} << QVariant("")
                                                   << QByteArray("bgImagePath") << QByteArray(R"("/w/b.jpeg")") << 1
                                                   << QByteArray("overBgAlpha") << QVariant(50);
        QTest::newRow("wallpaper of another type")
            << QByteArray("changeBgImagePath") << QVariantList{QUrl(QStringLiteral("file:///w/a.PNG"))}
            << QVariant(badPicture) << QByteArray("bgImagePath") << QByteArray() << 0 << QByteArray("bgImagePath")
            << QVariant("");
        // Resetting notifies and stores null even though no wallpaper was set before.
        QTest::newRow("no wallpaper") << QByteArray("resetBgImagePath") << QVariantList{} << QVariant()
                                      << QByteArray("bgImagePath") << QByteArray("null") << 1
                                      << QByteArray("overBgAlpha") << QVariant(255);
        QTest::newRow("opacity") << QByteArray("changeBgAlpha") << QVariantList{100} << QVariant()
                                 << QByteArray("bgAlpha") << QByteArray("100") << 1 << QByteArray("bgAlpha")
                                 << QVariant(100);
        QTest::newRow("thumbnail corners") << QByteArray("changeThumbnailRadius") << QVariantList{6.5} << QVariant()
                                           << QByteArray("thumbnailRadius") << QByteArray("6.5") << 1
                                           << QByteArray("thumbnailRadius") << QVariant(6.5);
        QTest::newRow("cover corners") << QByteArray("changeCoverRadius") << QVariantList{12.0} << QVariant()
                                       << QByteArray("coverRadius") << QByteArray("12.0") << 1
                                       << QByteArray("coverRadius") << QVariant(12.0);
        QTest::newRow("negative corners") << QByteArray("changeCoverRadius") << QVariantList{-1.0} << QVariant()
                                          << QByteArray("coverRadius") << QByteArray() << 0
                                          << QByteArray("coverRadius") << QVariant(10.0);
        // JSON has no way to write infinity, so such a radius could not be read back; it is
        // refused like a negative one.
        QTest::newRow("infinite corners") << QByteArray("changeThumbnailRadius") << QVariantList{qInf()} << QVariant()
                                          << QByteArray("thumbnailRadius") << QByteArray() << 0
                                          << QByteArray("thumbnailRadius") << QVariant(4.0);
        QTest::newRow("default font") << QByteArray("resetFont") << QVariantList{} << QVariant()
                                      << QByteArray("fontPath") << QByteArray("null") << 1 << QByteArray("fontFamily")
                                      << QVariant("Roboto");
        // The page passes a language code, the settings receive the name, and the `langCode`
        // property gives the code back.
        QTest::newRow("russian") << QByteArray("setLang") << QVariantList{"ru"} << QVariant() << QByteArray("language")
                                 << QByteArray(R"("russian")") << 1 << QByteArray("langCode") << QVariant("ru");
        QTest::newRow("another code is english") << QByteArray("setLang") << QVariantList{"de"} << QVariant()
                                                 << QByteArray("language") << QByteArray(R"("english")") << 1
                                                 << QByteArray("langCode") << QVariant("en");
    }
    // Runs each setter as a page would, by name through the meta-object, and then checks answer,
    // notifications, settings and property in turn. The state is always new, so a key or value
    // found afterwards comes from this one call.
    void pageSetters() {
        QFETCH(QByteArray, method);
        QFETCH(QVariantList, args);
        QFETCH(QVariant, answer);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, stored);
        QFETCH(int, notifications);
        QFETCH(QByteArray, property);
        QFETCH(QVariant, value);
        if (method == "setLang") setCurrentLang(std::make_shared<const RuLang>()); // "de" must move it back
        auto state = make();
        QSignalSpy changed(state.get(), &AppearanceState::changed);
        QCOMPARE(invoke(state.get(), method, args), answer);
        // Compared straight after the call with no event loop run in between, so the setters have
        // to notify before they return.
        QCOMPARE(changed.count(), notifications);
        // Looks in memory for the absent key, because a refused call need not have written any
        // file that could be read.
        if (stored.isEmpty()) QVERIFY(!config->properties.contains(key.toStdString()));
        else QCOMPARE(storedFile().at(key.toStdString()), parseJson(stored));
        // Reads the property by name, the way a QML binding does, which also proves that it is
        // declared under that name.
        QCOMPARE(state->property(property.constData()), value);
    }

    // Pages refer to the palettes by position, so the order is part of the contract. The sixth is
    // covered by the "last built-in palette" row.
    void builtInPalettesInThePageOrder() {
        const QVariantList palettes = AppearanceState::builtInPalettes();
        QCOMPARE(palettes.size(), 6);
        QCOMPARE(palettes.first(), QVariant(paletteOf(DraculaLikeThemeColors)));
        QCOMPARE(palettes.at(4), QVariant(paletteOf(LightThemeColors)));
        // Before any palette is saved the property is an invalid QVariant, which QML sees as
        // undefined.
        QVERIFY(!make()->property("customPalette").isValid());
    }

    // An empty error stands for success. The good row needs a font that is really installed at
    // this path, because the font gets loaded and not only checked by name.
    void fontFromThePage_data() {
        QTest::addColumn<QUrl>("file");
        QTest::addColumn<QString>("error");
        const QString roboto = QStringLiteral("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf");
        QTest::newRow("font file") << QUrl::fromLocalFile(roboto) << "";
        QTest::newRow("not a font file") << QUrl::fromLocalFile(QStringLiteral("/f/font.woff"))
                                         << "File must have \"ttf\" or \"otf\" extension.";
    }
    void fontFromThePage() {
        QFETCH(QUrl, file);
        QFETCH(QString, error);
        // Fails early with the name of what is to be installed, instead of showing up later as a
        // puzzling font error.
        if (error.isEmpty()) QVERIFY2(QFile::exists(file.toLocalFile()), "fonts-roboto-unhinted is missing");
        auto state = make();
        QSignalSpy changed(state.get(), &AppearanceState::changed);
        QSignalSpy answered(state.get(), &AppearanceState::fontChangeFinished);
        // The result tells only that the method was found and called. The outcome comes later
        // through fontChangeFinished.
        QVERIFY(QMetaObject::invokeMethod(state.get(), "changeFont", Q_ARG(QUrl, file)));
        // The answer may be given before the call returns, as a refusal by extension could be.
        // wait() looks only for a further emission, so the count has to be tried first.
        QVERIFY(answered.count() == 1 || answered.wait(5000));
        QCOMPARE(answered.count(), 1);
        QCOMPARE(answered.first().first().toString(), error);
        if (error.isEmpty()) {
            QCOMPARE(changed.count(), 1);
            // A chosen font is reported by its file path, while the default one goes by its family
            // name.
            QCOMPARE(state->fontFamily(), file.toLocalFile());
            QCOMPARE(storedFile().at("fontPath"), file.toLocalFile().toStdString());
        } else {
            // A refused file must be reported by fontChangeFinished alone, leaving font, settings
            // and listeners as they were.
            QCOMPARE(changed.count(), 0);
            QCOMPARE(state->fontFamily(), QStringLiteral("Roboto"));
            QVERIFY(!config->properties.contains("fontPath"));
        }
    }

    // Track changes are gathered before colours are derived, so that skipping quickly through a
    // queue does not decode every cover on the way.
    void threeQuickTrackChangesRecolourOnceFromTheThird() {
        config->properties["ambientMode"] = "all";
        loadTracks({QStringLiteral("red.png"), QStringLiteral("grey.png"), QStringLiteral("photo.png")});
        auto state = make();
        QCOMPARE(state->ambientMode(), AmbientMode::all);
        QSignalSpy changed(state.get(), &AppearanceState::changed);
        // No timer fires between the changes: the event loop does not run meanwhile.
        for (int i = 0; i < 3; ++i) rig->playback->setCurrIdx(i);
        // Shows that a track change recolours only after a pause and not within setCurrIdx().
        QCOMPARE(changed.count(), 0);
        QVERIFY(changed.wait(5000));
        QCOMPARE(derivations, 1);
        QCOMPARE(changed.count(), 1);
        // The scheme's secondary colour becomes the primary one, and the colour meant to stand on
        // it becomes the background.
        QCOMPARE(hex(state->color(ColorType::primary)), hex(expectedColor("photo.png", "secondary")));
        QCOMPARE(hex(state->color(ColorType::bg)), hex(expectedColor("photo.png", "onSecondary")));
        QCOMPARE(state->color(ColorType::text), DraculaLikeThemeColors.text); // light already
        QCOMPARE(state->color(ColorType::subtitle), 0xFFBBBBBBu);             // was dark
        QVERIFY(!config->properties.contains("colors"));                      // never saved
    }

    // A track with no picture and one whose picture cannot be decoded have to end in the same
    // neutral grey and white.
    void trackWithoutUsablePicture_data() {
        QTest::addColumn<QByteArray>("picture");
        QTest::newRow("none") << QByteArray();
        QTest::newRow("undecodable") << QByteArray("not a picture at all");
    }
    void trackWithoutUsablePicture() {
        QFETCH(QByteArray, picture);
        Tags tags;
        if (!picture.isEmpty()) tags.picture = PictureTag{QStringLiteral("image/jpeg"), picture};
        rig->playback->load({fileTrack(QStringLiteral("/m/a.mp3"), tags)});
        rig->playback->setCurrIdx(0);
        auto state = make();
        // Makes the text dark on purpose. A light text is kept when recolouring, so without this
        // step the white found below would prove nothing.
        state->changeColor_n(ColorType::text, 0xFF101010);
        state->onAmbientModeChange(AmbientMode::all);
        // Polled, because the colours may arrive only after the worker has tried to decode the
        // picture.
        QTRY_COMPARE_WITH_TIMEOUT(state->color(ColorType::bg), 0xFF303030u, 5000);
        QCOMPARE(state->color(ColorType::primary), 0xFFFFFFFFu);
        QCOMPARE(state->color(ColorType::text), 0xFFFFFFFFu);
        QCOMPARE(storedFile().at("ambientMode"), "all");
    }

    // In this mode the cover's colours hold only while the player sheet is up. Neither the
    // half-way position nor a repeated move may bring the saved colours back; closing does.
    void playbackModeSheetClosedRestoresDefaults() {
        config->properties["ambientMode"] = "playback";
        loadTracks({QStringLiteral("red.png")});
        rig->playback->setCurrIdx(0);
        auto state = make();
        QSignalSpy changed(state.get(), &AppearanceState::changed);
        sheet.move(OpenDegree::opened);
        QVERIFY(changed.wait(5000));
        QCOMPARE(hex(state->color(ColorType::primary)), hex(expectedColor("red.png", "secondary")));
        sheet.move(OpenDegree::middle);
        QCOMPARE(hex(state->color(ColorType::primary)), hex(expectedColor("red.png", "secondary")));
        sheet.move(OpenDegree::closed);
        // Checked without waiting: the restoring happens inside the sheet's callback.
        QCOMPARE(state->colors(), AppearanceState::defaultColors);
        // Nothing was stored at the start, so going back to the defaults also writes them to the
        // settings.
        QCOMPARE(storedFile().at("colors"), colorsJson(DraculaLikeThemeColors));
    }

    void playbackModeSheetClosedRestoresStoredColours() {
        config->properties["ambientMode"] = "playback";
        config->properties["colors"] = colorsJson(AyuLikeThemeColors);
        loadTracks({QStringLiteral("photo.png")});
        rig->playback->setCurrIdx(0);
        auto state = make();
        QSignalSpy changed(state.get(), &AppearanceState::changed);
        sheet.move(OpenDegree::opened);
        QVERIFY(changed.wait(5000));
        // Makes sure that the cover really changed the colours; otherwise the comparison after
        // closing would pass without any restoring.
        QVERIFY(state->colors() != colorsOf(AyuLikeThemeColors));
        sheet.move(OpenDegree::closed);
        QCOMPARE(state->colors(), colorsOf(AyuLikeThemeColors));
        // One for the cover's colours and one for the restored ones; the opening of the sheet adds
        // none of its own.
        QCOMPARE(changed.count(), 2);
    }

    void modeOffRestoresStoredColours() {
        config->properties["colors"] = colorsJson(DarkThemeColors);
        loadTracks({QStringLiteral("red.png")});
        rig->playback->setCurrIdx(0);
        auto state = make();
        QSignalSpy changed(state.get(), &AppearanceState::changed);
        state->onAmbientModeChange(AmbientMode::all);
        QVERIFY(changed.wait(5000));
        // The switch of mode notifies as well, so a signal alone does not prove new colours. The
        // colours themselves are polled.
        QTRY_VERIFY_WITH_TIMEOUT(state->colors() != colorsOf(DarkThemeColors), 5000);
        state->onAmbientModeChange(AmbientMode::off);
        // Switching off restores at once, within the call, as closing the sheet does in playback
        // mode.
        QCOMPARE(state->colors(), colorsOf(DarkThemeColors));
        QCOMPARE(storedFile().at("ambientMode"), "off");
    }

    void onlyTheNewestDerivationApplies() {
        // Two derivations overlap and the older one finishes last: its colours must not win.
        loadTracks({QStringLiteral("red.png"), QStringLiteral("grey.png")});
        const QByteArray first = cover(QStringLiteral("red.png"));
        auto firstGate = std::make_shared<Completion>();
        auto secondGate = std::make_shared<Completion>();
        const material::SchemeColors firstColors{0xFFAA0000, 0xFF110000};
        const material::SchemeColors secondColors{0xFF00AA00, 0xFF001100};
        // The two covers differ in their bytes, which decides the gate and the colours each call
        // gets. The lambda refers to locals declared before `state`, so they outlive it.
        auto state = make([&](QByteArray bytes) {
            ++derivations;
            return bytes == first ? afterCompletion(firstGate, firstColors) : afterCompletion(secondGate, secondColors);
        });
        rig->playback->setCurrIdx(0);
        state->onAmbientModeChange(AmbientMode::all); // starts the first at once
        rig->playback->setCurrIdx(1);                  // the second after the pause
        // Both derivations have to be under way before either gate opens; otherwise they would not
        // overlap.
        QTRY_COMPARE_WITH_TIMEOUT(derivations, 2, 5000);
        // Created only now, so the notifications from the mode change are left out and only
        // applied colours are counted.
        QSignalSpy changed(state.get(), &AppearanceState::changed);
        secondGate->complete();
        QVERIFY(changed.wait(5000));
        QCOMPARE(state->color(ColorType::primary), 0xFF00AA00u);
        firstGate->complete();
        // Waits on the gate already opened, giving the older derivation its turn. Without this the
        // checks below could pass simply because it had not run on yet.
        waitForTask(Completion::wait(firstGate));
        QCOMPARE(state->color(ColorType::primary), 0xFF00AA00u);
        QCOMPARE(state->color(ColorType::bg), 0xFF001100u);
        // Still one: the outdated result not only leaves the colours alone but sends no
        // notification either.
        QCOMPARE(changed.count(), 1);
    }

    // The result arrives after the mode was switched off and must not colour anything, although no
    // newer derivation has replaced it.
    void recolouringDroppedWhenTheModeIsSwitchedOff() {
        loadTracks({QStringLiteral("red.png")});
        auto gate = std::make_shared<Completion>();
        auto state = make([&](QByteArray) {
            ++derivations;
            return afterCompletion(gate, material::SchemeColors{0xFFAA0000, 0xFF110000});
        });
        rig->playback->setCurrIdx(0);
        state->onAmbientModeChange(AmbientMode::all);
        // Switching the mode on starts the derivation within the call, so it is sure to be pending
        // when the mode goes off again.
        QCOMPARE(derivations, 1);
        state->onAmbientModeChange(AmbientMode::off);
        gate->complete();
        waitForTask(Completion::wait(gate));
        QCOMPARE(state->colors(), AppearanceState::defaultColors);
    }

    // The state goes while a cover's colours are derived, and the derivation then fails: nothing of
    // the state is touched any more. Its logger is the part of it touched first: the normal build
    // shows that use of the freed state as its warning printed (or a crash), the sanitizer build
    // reports it. While the state lives, the same failure is warned of.
    void derivationFailingAfterTheStateWent_data() {
        // The second row is the counterpart that gives the first its meaning: it shows that the
        // warning is printed and captured when the state is there to print it.
        QTest::addColumn<bool>("stateGoes");
        QTest::newRow("the state went") << true;
        QTest::newRow("the state lives") << false;
    }
    void derivationFailingAfterTheStateWent() {
        QFETCH(bool, stateGoes);
        loadTracks({QStringLiteral("red.png")});
        auto gate = std::make_shared<Completion>();
        auto state = make([&](QByteArray) {
            ++derivations;
            // The colours do not matter, because the gate fails and the coroutine throws before it
            // could return them.
            return afterCompletion(gate, {});
        });
        rig->playback->setCurrIdx(0);
        state->onAmbientModeChange(AmbientMode::all);
        QCOMPARE(derivations, 1);
        // Destroys the state while the derivation is suspended. The gate survives, held by this
        // function and by the coroutine frame.
        if (stateGoes) state.reset();
        // Capturing begins right before the failure, so the log holds only what the failure
        // prints.
        StdoutCapture out;
        gate->fail(QStringLiteral("no cover"));
        // Waiters resume in the order they began to wait: the derivation's first.
        QVERIFY_THROWS_EXCEPTION(AppException, waitForTask(Completion::wait(gate)));
        const QByteArray log = out.take();
        QCOMPARE(log.contains("Cover colours failed: no cover"), !stateGoes);
    }

    // The listeners hear of track changes even with the ambient mode off, and no colours are
    // derived for them.
    void trackChangesReachThePluginListeners() {
        auto state = make();
        QObject owner;
        QList<Json> events;
        eventRegistrar().musicItemChangeListeners.add(&owner, [&](QObject&, const Json& event) { events.append(event); });
        // Loading sends no event: two are expected in all, and both come from setCurrIdx().
        loadTracks({QString(), QString()});
        rig->playback->setCurrIdx(1);
        // Having no current track is reported too, with -1 as the index.
        rig->playback->setCurrIdx(-1);
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[0], Json({{"index", 1}}));
        QCOMPARE(events[1], Json({{"index", -1}}));
        QCOMPARE(derivations, 0); // ambient mode off
    }

    void gradientStops() {
        // The lighter stop comes first. In HSL, 0xFF336699 has a lightness of (0x33 + 0x99) / 2 /
        // 255 = 0.4, so the stops lie near 0.475 and 0.325 with the hue kept. The tolerance of
        // 0.01 covers rounding to 8-bit channels.
        const auto [light, dark] = AppearanceState::getGradient(0xFF336699);
        const QColor c = QColor::fromRgba(0xFF336699).toHsl();
        QVERIFY(std::abs(dark.toHsl().lightnessF() - (c.lightnessF() - 0.075)) < 0.01);
        QVERIFY(std::abs(light.toHsl().lightnessF() - (c.lightnessF() + 0.075)) < 0.01);
        QVERIFY(std::abs(light.toHsl().hslHueF() - c.hslHueF()) < 0.01);
        // Near white the lighter stop stays white; near black the darker one keeps a lightness of 0.05.
        QCOMPARE(AppearanceState::getGradient(0xFFFFFFFF).first.rgba(), 0xFFFFFFFFu);
        QVERIFY(std::abs(AppearanceState::getGradient(0xFF000000).second.toHsl().lightnessF() - 0.05) < 0.01);
    }
};

// Supplies main() with an application object, whose event loop the timers and waiting tests need.
// The moc file has to be included after the class because a Q_OBJECT class defined in a source
// file is not visible to moc's separately compiled output.
QTEST_MAIN(TestAppearanceState)
#include "tst_appearance_state.moc"
