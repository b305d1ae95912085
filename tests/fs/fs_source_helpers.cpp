/*
 * Builds a real FsSource and Playback over a temporary music folder and a fake native player, and
 * lets tests drive them as if they were synchronous. Tests first write tracks or playlists into
 * the folder, then reload, then choose tabs, search, open groups or tap actions, and read the
 * resulting page. Driving methods block on the source's task, while hooks and tap handlers record
 * into the rig's fields. Free helpers prepare folders and settings and wait for log lines.
 */
#include "fs/fs_source_helpers.h"

#include "logic/GroupItem.h"
#include "logic/ID3/addTagsToMp3Bytes.h"
#include "logic/async.h"
#include "logic/files.h"
#include "logic/slowdown.h"
#include "pelloq/AudioPlayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

// A length of 7654 ms measured from frames gives "7654 frames".
QString lengthText(const std::optional<MeasuredLength>& length) {
    return length ? QString::number(length->ms) + u' ' + QLatin1String(MeasuredLength::originName(length->origin)) : QStringLiteral("none");
}

QString folderOfTones(const QString& dir, const QStringList& names, const QString& fixture) {
    QDir().mkpath(dir);
    // QFile::copy does not overwrite, so a name already in the folder keeps its old content and
    // only causes a warning; the path is returned either way.
    for (const QString& name : names)
        if (!QFile::copy(fixturePath(fixture), dir + u'/' + name))
            qWarning("could not copy %s", qPrintable(name));
    return dir;
}

bool writeSettings(const TempXdg& xdg, const QString& musicDir) {
    Json settings = Json::object();
    settings["musicSourceDir"] = musicDir.toStdString();
    // The settings folder has to exist before the file can be written; false means that either
    // step failed.
    return QDir().mkpath(xdg.appDir()) &&
           writeAll(xdg.appDir() + QStringLiteral("/config.json"), QByteArray::fromStdString(settings.dump()));
}

namespace {
// ID3v2 sizes carry seven bits in each byte, leaving the top bit clear. For n = 200 the bytes are
// 0, 0, 1, 72, since 200 = 1 * 128 + 72. Only the low 28 bits are kept, so n must stay below 2^28.
QByteArray syncSafe(qsizetype n) {
    const char bytes[4] = {char((n >> 21) & 0x7f), char((n >> 14) & 0x7f), char((n >> 7) & 0x7f), char(n & 0x7f)};
    return QByteArray(bytes, 4);
}

// An ID3v2.4 tag holding only these UTF-8 text frames: what a file tagged elsewhere may hold, where
// the system's own writer would add empty frames for the missing fields.
QByteArray id3v24Tag(const QList<QPair<QByteArray, QString>>& texts) {
    QByteArray frames;
    for (const auto& [id, text] : texts) {
        // The leading byte 3 marks the text as UTF-8 and counts towards the frame's size: "Song"
        // makes a body of 5 bytes and, with id, size and two flag bytes, a frame of 15.
        const QByteArray body = '\x03' + text.toUtf8();
        frames += id + syncSafe(body.size()) + QByteArray(2, '\0') + body;
    }
    // The explicit length 6 keeps the zero bytes for revision and flags, which would otherwise end
    // the string. The size that follows leaves out this ten-byte header.
    return QByteArray("ID3\x04\x00\x00", 6) + syncSafe(frames.size()) + frames;
}
} // namespace

// The functions capture this object, so it must outlive every use of them. confirmAnswer is read
// when a confirm is shown, so a test may change it after calling funcs().
DialogFuncs FakeDialogs::funcs() {
    DialogFuncs f;
    f.closeActions = [this] { ++closes; };
    f.showAddToPlaylist = [this](DialogFuncs::AddToPlaylistArgs args) { addToPlaylist.append(std::move(args)); };
    f.showConfirm = [this](DialogFuncs::ConfirmArgs args) -> QCoro::Task<> {
        confirmHeadings.append(args.heading);
        const auto& callback = confirmAnswer ? args.onConfirm : args.onCancel;
        return callback ? callback() : done();
    };
    return f;
}

FsSourceRig::FsSourceRig(Options options) : native(std::make_unique<FakeNativePlayer>()) {
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    waitForTask(config.init());
    musicDir = xdg.root.path() + QStringLiteral("/Music");
    QDir().mkpath(musicDir);

    playback = std::make_unique<Playback>([] {}, downloads, std::make_unique<AudioPlayer>(native->platform()));
    // The hooks read the rig's fields when called, so a test may change dirValid or
    // fetchMusicFiles at any time. reloadFsSource uses source, which is assigned only below, so it
    // must not run before then. The `::` in the last hook reaches the real listing function, which
    // the member of the same name hides.
    FsSourceHooks hooks{
        .getSourceDir = [this]() -> std::optional<QString> { return musicDir; },
        .getPlaylistsDir = [this]() -> std::optional<QString> { return musicDir; },
        .isSourceDirValid = [this] { return dirValid && QFileInfo(musicDir).isDir(); },
        .toSource = [this] { ++toSourceCalls; return done(); },
        .update = [this] { ++updates; },
        .reloadFsSource = [this] { ++reloadFsSourceCalls; return source->reloadAsync(); },
        .fetchMusicFiles = [this](const QString& dir) { return fetchMusicFiles ? fetchMusicFiles(dir) : ::fetchMusicFiles(dir); },
    };
    FsSourceTapHandlers taps{
        .showItemDialog = [this](int index, ItemPtr item, int section) { itemDialogs.append({index, std::move(item), section}); },
        .shuffleAction = [this] { ++shuffles; },
        .showCreatePlaylistDialog = [this] { ++createPlaylistDialogs; },
        .showSnackBar = [this](const QString& message) { snackBars.append(message); },
    };
    source = std::make_unique<FsSource>(config, *playback, std::make_unique<AudioPlayer>(native->platform()), options.id,
                                        std::move(hooks), std::move(taps));
    // Comes last because the lookup dereferences source.
    playback->setSourceLookup(this);
}

// The source was given a reference to playback, so it goes first. Resetting both here, rather than
// leaving it to member destruction, keeps the counters and lists declared after them alive for any
// hook called meanwhile.
FsSourceRig::~FsSourceRig() {
    source.reset();
    playback.reset();
}

QString FsSourceRig::_writeTrack(const QString& name, const QByteArray& bytes) {
    const QString file = path(name);
    // The name may hold subfolders, as in "Sub/a.mp3"; they are made first.
    QDir().mkpath(QFileInfo(file).absolutePath());
    if (!writeAll(file, bytes)) qWarning("could not write %s", qPrintable(file));
    return file;
}

const QByteArray& FsSourceRig::tone() {
    static const QByteArray bytes = readAll(fixturePath(QStringLiteral("audio/tone.mp3")));
    return bytes;
}

QString FsSourceRig::addTrack(const QString& name, const Tags& tags) {
    return _writeTrack(name, addTagsToMp3BytesNow(tone(), tags, tags.picture));
}

QString FsSourceRig::addTrack(const QString& name, const QString& title, const std::optional<QString>& artist,
                              const std::optional<QString>& album) {
    // With both present the regular tag writer is used; otherwise the tag is built by hand, so an
    // absent artist leaves no TPE1 frame at all.
    if (artist && album) return addTrack(name, Tags{.title = title, .artist = artist, .album = album});
    QList<QPair<QByteArray, QString>> texts{{"TIT2", title}};
    if (artist) texts.append({"TPE1", *artist});
    if (album) texts.append({"TALB", *album});
    return _writeTrack(name, id3v24Tag(texts) + tone());
}

bool FsSourceRig::reload() {
    waitForTask(source->reloadAsync());
    return waitDurationsKnown();
}

void FsSourceRig::chooseSource() { waitForTask(source->chooseSourceAsync()); }

bool waitPlaylistChecked(StdoutCapture& out, const QString& title, int timeoutMs) {
    // The colon after the title keeps "Mix" from matching the line of a playlist called "Mix 2".
    const QByteArray removing = (QStringLiteral("Removing entries of missing files from playlist ") + title + QStringLiteral(": ")).toUtf8();
    const QByteArray none = (QStringLiteral("Playlist ") + title + QStringLiteral(": no entries of missing files")).toUtf8();
    QByteArray log;
    return QTest::qWaitFor(
        [&] {
            // Output is gathered across polls, so a line that arrives in two parts is still found.
            log += out.take();
            return log.contains(removing) || log.contains(none);
        },
        timeoutMs * sanitizerSlowdown);
}

// An empty library passes as soon as the scan is no longer loading; a track whose duration stays
// zero makes this false after the timeout.
bool FsSourceRig::waitDurationsKnown(int timeoutMs) const {
    return QTest::qWaitFor(
        [this] {
            for (const MusicItemPtr& t : source->musicItems)
                if (t->duration.count() == 0) return false;
            return !source->scan().isLoadingMusicItems();
        },
        timeoutMs);
}

// The key must be one of tabs(): for an unknown one indexOf gives -1, which is passed on as the
// index.
void FsSourceRig::chooseTab(const QString& key) { waitForTask(source->chooseTabAsync(int(source->tabs().indexOf(key)))); }

void FsSourceRig::chooseSearchTab(const QString& key) {
    waitForTask(source->chooseSearchTabAsync(int(source->searchTabs().indexOf(key))));
}

void FsSourceRig::search(const QString& text) { waitForTask(source->searchAsync(text)); }

// Groups on the current page are matched by title alone, whatever their category, and the last
// match wins. The category counts only in the fallback, which takes the first match.
bool FsSourceRig::openGroup(const QString& category, const QString& title) {
    GroupItemPtr found;
    for (const ItemPtr& item : pageItems())
        if (auto g = std::dynamic_pointer_cast<GroupItem>(item); g && g->title() == title) found = g;
    if (!found) found = group(category, title);
    if (!found) return false;
    waitForTask(source->chooseGroupAsync(found));
    return true;
}

MusicItemPtr FsSourceRig::track(const QString& title) const {
    for (const MusicItemPtr& t : source->musicItems)
        if (t->title() == title) return t;
    return nullptr;
}

GroupItemPtr FsSourceRig::group(const QString& category, const QString& title) const {
    for (const GroupItemPtr& g : source->getGroupList(category))
        if (g->title() == title) return g;
    return nullptr;
}

ItemList FsSourceRig::pageItems() const { return source->currMusicPage()->firstItemlistOrEmpty(); }

QStringList FsSourceRig::pageTitles() const { return titlesOf(pageItems()); }

QString FsSourceRig::pageGroupId() const {
    const Json& props = source->currMusicPage()->props;
    // The checks go in this order because `[]` on a const Json needs an object that has the key. A
    // page without a text groupId gives an empty string.
    return props.is_object() && props.contains("groupId") && props["groupId"].is_string()
               ? QString::fromStdString(props["groupId"].get<std::string>())
               : QString();
}

QList<ItemAction> FsSourceRig::actions(const ItemPtr& item, int index, int sectionIndex) {
    return waitForTask(source->buildActionsAsync(IndexedItem{index, item}, sectionIndex));
}

QStringList FsSourceRig::texts(const QList<ItemAction>& actions) {
    QStringList out;
    for (const ItemAction& a : actions) out.append(a.text);
    return out;
}

bool FsSourceRig::tap(const QList<ItemAction>& actions, const QString& text, FakeDialogs& dialogs) {
    for (const ItemAction& a : actions) {
        if (a.text != text) continue;
        // Kept in a local until the wait ends, so an action that suspends can go on using the
        // functions.
        const DialogFuncs funcs = dialogs.funcs();
        waitForTask(a.onTap(funcs));
        return true;
    }
    return false;
}
