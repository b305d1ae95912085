#pragma once

#include "audio/fake_native_player_helpers.h"
#include "logic/Config.h"
#include "logic/Tags.h"
#include "logic/fs/FsSource.h"
#include "logic/playback/Playback.h"
#include "states/DownloadsState.h"
#include "testutil.h"

#include <QFileInfoList>

#include <functional>
#include <memory>

// A measured length as "<ms> <origin>", or "none".
QString lengthText(const std::optional<MeasuredLength>& length);

// A folder holding a copy of the one-second tone fixture (or another audio fixture) under each
// name; answers its path.
QString folderOfTones(const QString& dir, const QStringList& names, const QString& fixture = QStringLiteral("audio/tone.mp3"));
// The settings file of a user whose music folder is `musicDir`.
bool writeSettings(const TempXdg& xdg, const QString& musicDir);

// Waits until the look for entries of missing files that opening the playlist `title` started has
// ended, as the source's log line tells (`out` captured it from before the opening).
[[nodiscard]] bool waitPlaylistChecked(StdoutCapture& out, const QString& title, int timeoutMs = 20'000);

// The titles of items (tracks or groups) and the texts of actions, in order.
template <class List> QStringList titlesOf(const List& items) {
    QStringList out;
    for (const auto& item : items) out << item->title();
    return out;
}
inline QStringList textsOf(const QList<ItemAction>& actions) {
    QStringList out;
    for (const ItemAction& action : actions) out << action.text;
    return out;
}

// What the dialog functions of one open menu were asked. showConfirm answers `confirmAnswer` and
// runs the matching callback, as the confirm dialog does when it closes.
class FakeDialogs {
public:
    bool confirmAnswer = true;
    int closes = 0;
    QStringList confirmHeadings;
    QList<DialogFuncs::AddToPlaylistArgs> addToPlaylist;

    DialogFuncs funcs();
};

// A folder source over a temporary music folder (the playlists live in the same folder, as the
// settings derive them), with a playback controller whose every track is this source's; both the
// controller and the source's duration player run on the fake native player, so no sound is made.
// The application's hooks and the page buttons record their calls; "reloadFsSource" reloads this
// very source.
//
// Tracks are copies of the one-second tone fixture with tags of the test's choosing.
class FsSourceRig : public SourceLookup {
public:
    struct Options {
        QString id = QStringLiteral("FsSource");
    };
    struct ItemDialogCall {
        int index;
        ItemPtr item;
        int sectionIndex;
    };

    explicit FsSourceRig(Options options);
    FsSourceRig() : FsSourceRig(Options{}) {}
    ~FsSourceRig() override;

    Source& getSourceByMi(const MusicItem&) override { return *source; }

    // Every player of the rig talks to it.
    std::unique_ptr<FakeNativePlayer> native;
    TempXdg xdg;
    Config config;
    QString musicDir;
    DownloadsState downloads;
    std::unique_ptr<Playback> playback;
    std::unique_ptr<FsSource> source;

    // isSourceDirValid answers this.
    bool dirValid = true;
    // Replaces the folder listing when set.
    std::function<QFileInfoList(const QString&)> fetchMusicFiles;

    int updates = 0;
    int toSourceCalls = 0;
    int reloadFsSourceCalls = 0;
    int shuffles = 0;
    int createPlaylistDialogs = 0;
    QStringList snackBars;
    QList<ItemDialogCall> itemDialogs;

    // ---- Files
    QString path(const QString& name) const { return musicDir + QLatin1Char('/') + name; }
    // Writes a one-second MP3 under the name (folders are made); answers its path. The tags (and
    // the picture) are written as the system writes them (a missing field becomes an empty frame).
    QString addTrack(const QString& name, const Tags& tags);
    // As above with all three given; otherwise a tag holding only the frames given, so that a
    // missing artist or album reads back as missing.
    QString addTrack(const QString& name, const QString& title, const std::optional<QString>& artist = std::nullopt,
                     const std::optional<QString>& album = std::nullopt);
    QString playlistFile(const QString& name) const { return path(name + QStringLiteral(".m3u")); }
    bool writePlaylist(const QString& name, const QByteArray& text) const { return writeAll(playlistFile(name), text); }
    QByteArray playlistBytes(const QString& name) const { return readAll(playlistFile(name)); }

    // ---- Driving (each waits for the source's task; its failure is rethrown)
    // reloadAsync, then the end of the scan's duration pass (see waitDurationsKnown).
    [[nodiscard]] bool reload();
    void chooseSource();
    // Every library track has a duration: the duration pass of the last scan has ended (the tone
    // files all have MP3 frames, and the pass reloads the page in the step that stores the last one).
    [[nodiscard]] bool waitDurationsKnown(int timeoutMs = 20'000) const;
    void chooseTab(const QString& key);
    void chooseSearchTab(const QString& key);
    void search(const QString& text);
    // Opens the group with that title from the current page's list (or from the category's groups).
    [[nodiscard]] bool openGroup(const QString& category, const QString& title);

    // ---- Reading
    MusicItemPtr track(const QString& title) const;
    GroupItemPtr group(const QString& category, const QString& title) const;
    ItemList pageItems() const;
    QStringList pageTitles() const;
    QString pageGroupId() const;

    QList<ItemAction> actions(const ItemPtr& item, int index, int sectionIndex);
    static QStringList texts(const QList<ItemAction>& actions);
    // Runs the action with that text (waiting for it); false when the menu has none.
    [[nodiscard]] static bool tap(const QList<ItemAction>& actions, const QString& text, FakeDialogs& dialogs);

private:
    static const QByteArray& tone();
    QString _writeTrack(const QString& name, const QByteArray& bytes);
};
