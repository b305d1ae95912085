#pragma once

#include "logic/MusicItem.h"
#include "logic/enums.h"

#include <QCoroTask>

#include <functional>

// The dialog functions an action's handler gets, built on the window by the tap handlers. A handler
// stored for later must capture weak references only.
struct DialogFuncs {
    // Runs with the playlist's name and the tracks.
    using PlaylistCallback = std::function<QCoro::Task<>(const QString& name, const MusicItemList& tracklist)>;

    struct AddToPlaylistArgs {
        PlaylistCallback onAdd;          // a playlist was chosen
        PlaylistCallback onNewPlaylist;  // a new playlist was named
        MusicItemList tracklist;
    };
    struct ConfirmArgs {
        QString heading;
        std::function<QCoro::Task<>()> onCancel;  // cancelled or dismissed
        std::function<QCoro::Task<>()> onConfirm; // confirmed
    };

    // Opens the add-to-playlist dialog for the tracks and returns at once.
    std::function<void(AddToPlaylistArgs)> showAddToPlaylist;
    // Shows a confirm dialog with the heading; runs onConfirm when it closes with a true answer,
    // otherwise onCancel, and completes after that.
    std::function<QCoro::Task<>(ConfirmArgs)> showConfirm;
    // Closes the open action menu.
    std::function<void()> closeActions;
};

// One entry of an item's action menu.
struct ItemAction {
    QString text;
    // Run when the entry is chosen.
    std::function<QCoro::Task<>(const DialogFuncs&)> onTap;
    IconName icon;
};
