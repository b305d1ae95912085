/*
 * Holds the texts that the interface shows in one flat class whose members are also Qt properties,
 * so C++ code reads a member directly while the property system, QML included, reads the same
 * member by name. A language subclass fills the table in its constructor, and the table is then
 * shared as a constant object. A change of language swaps the whole table through setCurrentLang
 * instead of editing fields, so a reader has to ask lang() or currentLang() again to see the new
 * texts. A text with a placeholder is picked first and then passed to fill(), which works on the
 * text it is given and not on the table.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// The text table of the user interface: the language name and code, then the texts in a fixed
// order. Field names tell the kind of text: "kb__" labels a keyboard action, "eq__" names an
// equalizer preset, "phrase__" is a sentence, "link__" a web address, "__q" a question; a "{}"
// is filled with fill(). EnLang and RuLang set every field; a table never changes afterwards.
class Lang {
    // A gadget has a meta-object but no signals, so the table can be a plain value without a
    // QObject's parent or thread rules. MEMBER ties each property to the member of that name, and
    // CONSTANT makes moc leave out a writer and a change signal. A QML binding on a single text is
    // therefore not told about a new language; whatever exposes the table has to announce that the
    // table as a whole has changed. The macro also opens a private section, which is why the
    // members need the public label further down.
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString code MEMBER code CONSTANT)
    Q_PROPERTY(QString Settings MEMBER Settings CONSTANT)
    Q_PROPERTY(QString Appearance MEMBER Appearance CONSTANT)
    Q_PROPERTY(QString Sync MEMBER Sync CONSTANT)
    Q_PROPERTY(QString Plugins MEMBER Plugins CONSTANT)
    Q_PROPERTY(QString Filesystem MEMBER Filesystem CONSTANT)
    Q_PROPERTY(QString Selected_folder MEMBER Selected_folder CONSTANT)
    Q_PROPERTY(QString Search MEMBER Search CONSTANT)
    Q_PROPERTY(QString Unknown_Title MEMBER Unknown_Title CONSTANT)
    Q_PROPERTY(QString Unknown_artist MEMBER Unknown_artist CONSTANT)
    Q_PROPERTY(QString Unknown_Album MEMBER Unknown_Album CONSTANT)
    Q_PROPERTY(QString Add_to_queue MEMBER Add_to_queue CONSTANT)
    Q_PROPERTY(QString Play_next MEMBER Play_next CONSTANT)
    Q_PROPERTY(QString Clear_queue MEMBER Clear_queue CONSTANT)
    Q_PROPERTY(QString To_artist MEMBER To_artist CONSTANT)
    Q_PROPERTY(QString Like MEMBER Like CONSTANT)
    Q_PROPERTY(QString Dislike MEMBER Dislike CONSTANT)
    Q_PROPERTY(QString Add_to_playlist MEMBER Add_to_playlist CONSTANT)
    Q_PROPERTY(QString Delete MEMBER Delete CONSTANT)
    Q_PROPERTY(QString Delete_playlist MEMBER Delete_playlist CONSTANT)
    Q_PROPERTY(QString Remove_from_playlist MEMBER Remove_from_playlist CONSTANT)
    Q_PROPERTY(QString Modify_playlist MEMBER Modify_playlist CONSTANT)
    Q_PROPERTY(QString New_playlist MEMBER New_playlist CONSTANT)
    Q_PROPERTY(QString Download MEMBER Download CONSTANT)
    Q_PROPERTY(QString phrase__file_already_exists MEMBER phrase__file_already_exists CONSTANT)
    Q_PROPERTY(QString Overwrite_it MEMBER Overwrite_it CONSTANT)
    Q_PROPERTY(QString Create_a_new_file_named MEMBER Create_a_new_file_named CONSTANT)
    Q_PROPERTY(QString Delete__q MEMBER Delete__q CONSTANT)
    Q_PROPERTY(QString Delete_this_song__q MEMBER Delete_this_song__q CONSTANT)
    Q_PROPERTY(QString Delete_these_songs__q MEMBER Delete_these_songs__q CONSTANT)
    Q_PROPERTY(QString Name MEMBER Name CONSTANT)
    Q_PROPERTY(QString Queue_is_empty MEMBER Queue_is_empty CONSTANT)
    Q_PROPERTY(QString Queue MEMBER Queue CONSTANT)
    Q_PROPERTY(QString Lyrics MEMBER Lyrics CONSTANT)
    Q_PROPERTY(QString Select_the_music_folder MEMBER Select_the_music_folder CONSTANT)
    Q_PROPERTY(QString Grant_audio_permission MEMBER Grant_audio_permission CONSTANT)
    Q_PROPERTY(QString Grant MEMBER Grant CONSTANT)
    Q_PROPERTY(QString Reload MEMBER Reload CONSTANT)
    Q_PROPERTY(QString Ok MEMBER Ok CONSTANT)
    Q_PROPERTY(QString Submit MEMBER Submit CONSTANT)
    Q_PROPERTY(QString Save MEMBER Save CONSTANT)
    Q_PROPERTY(QString Save_palette MEMBER Save_palette CONSTANT)
    Q_PROPERTY(QString Cancel MEMBER Cancel CONSTANT)
    Q_PROPERTY(QString Reset MEMBER Reset CONSTANT)
    Q_PROPERTY(QString Choose MEMBER Choose CONSTANT)
    Q_PROPERTY(QString Yes MEMBER Yes CONSTANT)
    Q_PROPERTY(QString No MEMBER No CONSTANT)
    Q_PROPERTY(QString Folder_with_music MEMBER Folder_with_music CONSTANT)
    Q_PROPERTY(QString Cache MEMBER Cache CONSTANT)
    Q_PROPERTY(QString Language MEMBER Language CONSTANT)
    Q_PROPERTY(QString Key_bindings MEMBER Key_bindings CONSTANT)
    Q_PROPERTY(QString Volume MEMBER Volume CONSTANT)
    Q_PROPERTY(QString Equalizer MEMBER Equalizer CONSTANT)
    Q_PROPERTY(QString Licenses MEMBER Licenses CONSTANT)
    Q_PROPERTY(QString For_developers MEMBER For_developers CONSTANT)
    Q_PROPERTY(QString phrase__clear_cache MEMBER phrase__clear_cache CONSTANT)
    Q_PROPERTY(QString Clear MEMBER Clear CONSTANT)
    Q_PROPERTY(QString Cache_cleared MEMBER Cache_cleared CONSTANT)
    Q_PROPERTY(QString phrase__cache_errored MEMBER phrase__cache_errored CONSTANT)
    Q_PROPERTY(QString phrase__no_music_in_folder MEMBER phrase__no_music_in_folder CONSTANT)
    Q_PROPERTY(QString Action MEMBER Action CONSTANT)
    Q_PROPERTY(QString Keys MEMBER Keys CONSTANT)
    Q_PROPERTY(QString Press_keys MEMBER Press_keys CONSTANT)
    Q_PROPERTY(QString Conflicts_have_occurred MEMBER Conflicts_have_occurred CONSTANT)
    Q_PROPERTY(QString will_be_reset_when_you_press_save MEMBER will_be_reset_when_you_press_save CONSTANT)
    Q_PROPERTY(QString kb__toggle_playback MEMBER kb__toggle_playback CONSTANT)
    Q_PROPERTY(QString kb__play_prev MEMBER kb__play_prev CONSTANT)
    Q_PROPERTY(QString kb__play_next MEMBER kb__play_next CONSTANT)
    Q_PROPERTY(QString kb__shuffle MEMBER kb__shuffle CONSTANT)
    Q_PROPERTY(QString kb__toggle_repeat MEMBER kb__toggle_repeat CONSTANT)
    Q_PROPERTY(QString kb__show_current_item_dialog MEMBER kb__show_current_item_dialog CONSTANT)
    Q_PROPERTY(QString kb__choose MEMBER kb__choose CONSTANT)
    Q_PROPERTY(QString kb__focus_up MEMBER kb__focus_up CONSTANT)
    Q_PROPERTY(QString kb__focus_down MEMBER kb__focus_down CONSTANT)
    Q_PROPERTY(QString kb__to_bottom MEMBER kb__to_bottom CONSTANT)
    Q_PROPERTY(QString kb__to_top MEMBER kb__to_top CONSTANT)
    Q_PROPERTY(QString kb__focus_left_pane MEMBER kb__focus_left_pane CONSTANT)
    Q_PROPERTY(QString kb__focus_right_pane MEMBER kb__focus_right_pane CONSTANT)
    Q_PROPERTY(QString kb__to_prev_tab MEMBER kb__to_prev_tab CONSTANT)
    Q_PROPERTY(QString kb__to_next_tab MEMBER kb__to_next_tab CONSTANT)
    Q_PROPERTY(QString kb__back MEMBER kb__back CONSTANT)
    Q_PROPERTY(QString kb__show_item_dialog MEMBER kb__show_item_dialog CONSTANT)
    Q_PROPERTY(QString kb__focus_search MEMBER kb__focus_search CONSTANT)
    Q_PROPERTY(QString kb__unfocus MEMBER kb__unfocus CONSTANT)
    Q_PROPERTY(QString kb__prev_suggestion MEMBER kb__prev_suggestion CONSTANT)
    Q_PROPERTY(QString kb__next_suggestion MEMBER kb__next_suggestion CONSTANT)
    Q_PROPERTY(QString Color_Palettes MEMBER Color_Palettes CONSTANT)
    Q_PROPERTY(QString Colors MEMBER Colors CONSTANT)
    Q_PROPERTY(QString Text MEMBER Text CONSTANT)
    Q_PROPERTY(QString Background MEMBER Background CONSTANT)
    Q_PROPERTY(QString Subtitle MEMBER Subtitle CONSTANT)
    Q_PROPERTY(QString Primary MEMBER Primary CONSTANT)
    Q_PROPERTY(QString Accent MEMBER Accent CONSTANT)
    Q_PROPERTY(QString Dynamic_theme MEMBER Dynamic_theme CONSTANT)
    Q_PROPERTY(QString Off MEMBER Off CONSTANT)
    Q_PROPERTY(QString Only_on_the_playback_page MEMBER Only_on_the_playback_page CONSTANT)
    Q_PROPERTY(QString Everywhere MEMBER Everywhere CONSTANT)
    Q_PROPERTY(QString Custom_Font MEMBER Custom_Font CONSTANT)
    Q_PROPERTY(QString Corners MEMBER Corners CONSTANT)
    Q_PROPERTY(QString Supported_formats MEMBER Supported_formats CONSTANT)
    Q_PROPERTY(QString Font MEMBER Font CONSTANT)
    Q_PROPERTY(QString Thumbnail_corners MEMBER Thumbnail_corners CONSTANT)
    Q_PROPERTY(QString Cover_corners MEMBER Cover_corners CONSTANT)
    Q_PROPERTY(QString Pick_color MEMBER Pick_color CONSTANT)
    Q_PROPERTY(QString Wallpaper MEMBER Wallpaper CONSTANT)
    Q_PROPERTY(QString Opacity MEMBER Opacity CONSTANT)
    Q_PROPERTY(QString Only_for_wide_displays MEMBER Only_for_wide_displays CONSTANT)
    Q_PROPERTY(QString Experimental MEMBER Experimental CONSTANT)
    Q_PROPERTY(QString Deactivate MEMBER Deactivate CONSTANT)
    Q_PROPERTY(QString Activate MEMBER Activate CONSTANT)
    Q_PROPERTY(QString Connecting MEMBER Connecting CONSTANT)
    Q_PROPERTY(QString Accept MEMBER Accept CONSTANT)
    Q_PROPERTY(QString Pair MEMBER Pair CONSTANT)
    Q_PROPERTY(QString Unpair MEMBER Unpair CONSTANT)
    Q_PROPERTY(QString Retry MEMBER Retry CONSTANT)
    Q_PROPERTY(QString Preparation MEMBER Preparation CONSTANT)
    Q_PROPERTY(QString Synchronize MEMBER Synchronize CONSTANT)
    Q_PROPERTY(QString Clean MEMBER Clean CONSTANT)
    Q_PROPERTY(QString Error MEMBER Error CONSTANT)
    Q_PROPERTY(QString Errors MEMBER Errors CONSTANT)
    Q_PROPERTY(QString No_network_connection MEMBER No_network_connection CONSTANT)
    Q_PROPERTY(QString IP_address_not_found MEMBER IP_address_not_found CONSTANT)
    Q_PROPERTY(QString Network_unreachable MEMBER Network_unreachable CONSTANT)
    Q_PROPERTY(QString Connect_to_the_network_and_press_Retry MEMBER Connect_to_the_network_and_press_Retry CONSTANT)
    Q_PROPERTY(QString phrase__bad_activation MEMBER phrase__bad_activation CONSTANT)
    Q_PROPERTY(QString Unknown_error MEMBER Unknown_error CONSTANT)
    Q_PROPERTY(QString Mine MEMBER Mine CONSTANT)
    Q_PROPERTY(QString Partner MEMBER Partner CONSTANT)
    Q_PROPERTY(QString Partners MEMBER Partners CONSTANT)
    Q_PROPERTY(QString Leave_as_is MEMBER Leave_as_is CONSTANT)
    Q_PROPERTY(QString phrase__Playlist_conflict MEMBER phrase__Playlist_conflict CONSTANT)
    Q_PROPERTY(QString Error_from_partner MEMBER Error_from_partner CONSTANT)
    Q_PROPERTY(QString Unable_to_access_path MEMBER Unable_to_access_path CONSTANT)
    Q_PROPERTY(QString Path_not_found MEMBER Path_not_found CONSTANT)
    Q_PROPERTY(QString File_system_error MEMBER File_system_error CONSTANT)
    Q_PROPERTY(QString Unable_to_read_directory MEMBER Unable_to_read_directory CONSTANT)
    Q_PROPERTY(QString Undefind_error MEMBER Undefind_error CONSTANT)
    Q_PROPERTY(QString Sending_files MEMBER Sending_files CONSTANT)
    Q_PROPERTY(QString Downloading_files MEMBER Downloading_files CONSTANT)
    Q_PROPERTY(QString Cleaning_files MEMBER Cleaning_files CONSTANT)
    Q_PROPERTY(QString About_modes MEMBER About_modes CONSTANT)
    Q_PROPERTY(QString File_sharing_with_a_partner MEMBER File_sharing_with_a_partner CONSTANT)
    Q_PROPERTY(QString Downloading_file_from_partner MEMBER Downloading_file_from_partner CONSTANT)
    Q_PROPERTY(QString Removing_extra_files_that_the_partner_does_not_have MEMBER Removing_extra_files_that_the_partner_does_not_have CONSTANT)
    Q_PROPERTY(QString Remove_extra_files_that_the_partner_does_not_have__q MEMBER Remove_extra_files_that_the_partner_does_not_have__q CONSTANT)
    Q_PROPERTY(QString See MEMBER See CONSTANT)
    Q_PROPERTY(QString phrase__mine MEMBER phrase__mine CONSTANT)
    Q_PROPERTY(QString phrase__partner MEMBER phrase__partner CONSTANT)
    Q_PROPERTY(QString phrase__as_is MEMBER phrase__as_is CONSTANT)
    Q_PROPERTY(QString phrase__no_active_devices_to_pair_with MEMBER phrase__no_active_devices_to_pair_with CONSTANT)
    Q_PROPERTY(QString Download_plugins MEMBER Download_plugins CONSTANT)
    Q_PROPERTY(QString Network_error MEMBER Network_error CONSTANT)
    Q_PROPERTY(QString Install_from_zip_file MEMBER Install_from_zip_file CONSTANT)
    Q_PROPERTY(QString Install_from_the_server MEMBER Install_from_the_server CONSTANT)
    Q_PROPERTY(QString Error_occurred_while_extracting_zip_archive MEMBER Error_occurred_while_extracting_zip_archive CONSTANT)
    Q_PROPERTY(QString Error_occurred_while_downloading_plugin MEMBER Error_occurred_while_downloading_plugin CONSTANT)
    Q_PROPERTY(QString Error_occurred_while_deleting_plugin MEMBER Error_occurred_while_deleting_plugin CONSTANT)
    Q_PROPERTY(QString phrase__Plugin_successfully_installed MEMBER phrase__Plugin_successfully_installed CONSTANT)
    Q_PROPERTY(QString The_plugin_has_been_reloaded MEMBER The_plugin_has_been_reloaded CONSTANT)
    Q_PROPERTY(QString My_plugins MEMBER My_plugins CONSTANT)
    Q_PROPERTY(QString Home MEMBER Home CONSTANT)
    Q_PROPERTY(QString plugins__genetive MEMBER plugins__genetive CONSTANT)
    Q_PROPERTY(QString Add_url MEMBER Add_url CONSTANT)
    Q_PROPERTY(QString Url MEMBER Url CONSTANT)
    Q_PROPERTY(QString Title MEMBER Title CONSTANT)
    Q_PROPERTY(QString Long_title MEMBER Long_title CONSTANT)
    Q_PROPERTY(QString Description MEMBER Description CONSTANT)
    Q_PROPERTY(QString Version MEMBER Version CONSTANT)
    Q_PROPERTY(QString Minimum_app_version MEMBER Minimum_app_version CONSTANT)
    Q_PROPERTY(QString Permissions MEMBER Permissions CONSTANT)
    Q_PROPERTY(QString Homepage MEMBER Homepage CONSTANT)
    Q_PROPERTY(QString Repository MEMBER Repository CONSTANT)
    Q_PROPERTY(QString Author MEMBER Author CONSTANT)
    Q_PROPERTY(QString Published_at MEMBER Published_at CONSTANT)
    Q_PROPERTY(QString Unpacked_size MEMBER Unpacked_size CONSTANT)
    Q_PROPERTY(QString Downloads__genetive MEMBER Downloads__genetive CONSTANT)
    Q_PROPERTY(QString Deleted_User MEMBER Deleted_User CONSTANT)
    Q_PROPERTY(QString Approved_by MEMBER Approved_by CONSTANT)
    Q_PROPERTY(QString phrase__plugin_welcome MEMBER phrase__plugin_welcome CONSTANT)
    Q_PROPERTY(QString Warning MEMBER Warning CONSTANT)
    Q_PROPERTY(QString phrase__disclaimer MEMBER phrase__disclaimer CONSTANT)
    Q_PROPERTY(QString phrase__disclaimer_terms_1 MEMBER phrase__disclaimer_terms_1 CONSTANT)
    Q_PROPERTY(QString phrase__disclaimer_terms_2 MEMBER phrase__disclaimer_terms_2 CONSTANT)
    Q_PROPERTY(QString phrase__disclaimer_end MEMBER phrase__disclaimer_end CONSTANT)
    Q_PROPERTY(QString Terms_of_Service__ablative MEMBER Terms_of_Service__ablative CONSTANT)
    Q_PROPERTY(QString Privacy_Policy__ablative MEMBER Privacy_Policy__ablative CONSTANT)
    Q_PROPERTY(QString link__Terms_of_Service MEMBER link__Terms_of_Service CONSTANT)
    Q_PROPERTY(QString link__Privacy_Policy MEMBER link__Privacy_Policy CONSTANT)
    Q_PROPERTY(QString Automatically_load_the_home_page_when_entering_the_plugins_page MEMBER Automatically_load_the_home_page_when_entering_the_plugins_page CONSTANT)
    Q_PROPERTY(QString Automatic_check_for_plugin_updates MEMBER Automatic_check_for_plugin_updates CONSTANT)
    Q_PROPERTY(QString Continue MEMBER Continue CONSTANT)
    Q_PROPERTY(QString Back MEMBER Back CONSTANT)
    Q_PROPERTY(QString Tracks MEMBER Tracks CONSTANT)
    Q_PROPERTY(QString Playlists MEMBER Playlists CONSTANT)
    Q_PROPERTY(QString Artists MEMBER Artists CONSTANT)
    Q_PROPERTY(QString Albums MEMBER Albums CONSTANT)
    Q_PROPERTY(QString songs MEMBER songs CONSTANT)
    Q_PROPERTY(QString Favourites MEMBER Favourites CONSTANT)
    Q_PROPERTY(QString phrase__only_allowed MEMBER phrase__only_allowed CONSTANT)
    Q_PROPERTY(QString phrase__name_cannot_contain MEMBER phrase__name_cannot_contain CONSTANT)
    Q_PROPERTY(QString phrase__name_too_long MEMBER phrase__name_too_long CONSTANT)
    Q_PROPERTY(QString phrase__name_of_favourites MEMBER phrase__name_of_favourites CONSTANT)
    Q_PROPERTY(QString Duration MEMBER Duration CONSTANT)
    Q_PROPERTY(QString Autoplay MEMBER Autoplay CONSTANT)
    Q_PROPERTY(QString eq__Custom MEMBER eq__Custom CONSTANT)
    Q_PROPERTY(QString eq__Classical MEMBER eq__Classical CONSTANT)
    Q_PROPERTY(QString eq__Club MEMBER eq__Club CONSTANT)
    Q_PROPERTY(QString eq__Dance MEMBER eq__Dance CONSTANT)
    Q_PROPERTY(QString eq__Enhanced_bass MEMBER eq__Enhanced_bass CONSTANT)
    Q_PROPERTY(QString eq__Enhanced_bass_and_tremble MEMBER eq__Enhanced_bass_and_tremble CONSTANT)
    Q_PROPERTY(QString eq__Enhanced_tremble MEMBER eq__Enhanced_tremble CONSTANT)
    Q_PROPERTY(QString eq__Large_hall MEMBER eq__Large_hall CONSTANT)
    Q_PROPERTY(QString eq__Live MEMBER eq__Live CONSTANT)
    Q_PROPERTY(QString eq__Party MEMBER eq__Party CONSTANT)
    Q_PROPERTY(QString eq__Pop MEMBER eq__Pop CONSTANT)
    Q_PROPERTY(QString eq__Reggae MEMBER eq__Reggae CONSTANT)
    Q_PROPERTY(QString eq__Rock MEMBER eq__Rock CONSTANT)
    Q_PROPERTY(QString eq__Ska MEMBER eq__Ska CONSTANT)
    Q_PROPERTY(QString eq__Soft MEMBER eq__Soft CONSTANT)
    Q_PROPERTY(QString eq__Soft_rock MEMBER eq__Soft_rock CONSTANT)
    Q_PROPERTY(QString eq__Techno MEMBER eq__Techno CONSTANT)

public:
    // A table with every text empty; EnLang and RuLang fill theirs.
    Lang() = default;

    // The members stand in the same order as the property lines above, and the two lists must stay
    // in step: a member without its property line compiles but cannot be found by the property
    // system. A new text therefore needs a property, a member and a value in each language's
    // constructor. Forgetting the value gives no error, since the member just stays a null
    // QString. For the same reason a null result from byField does not prove that the name was
    // wrong, because a field that was left unset looks the same.
    QString name;
    QString code;
    // From here on a member's name is also its key: lang().Settings in C++, the property Settings
    // in QML and byField("Settings") all mean this one member. The compiler checks the first form
    // only, so after a rename the property line and the strings and QML expressions that use the
    // old name have to be searched for by hand.
    QString Settings;
    QString Appearance;
    QString Sync;
    QString Plugins;
    QString Filesystem;
    QString Selected_folder;
    QString Search;
    // Upper and lower case are part of the key and do not follow one pattern, as this name and the
    // next one show: Unknown_Title has a capital T, Unknown_artist a small a. A wrong letter in
    // C++ fails to compile, while the same slip in a QML expression gives undefined at run time,
    // so copy these names instead of typing them from memory.
    QString Unknown_Title;
    QString Unknown_artist;
    QString Unknown_Album;
    QString Add_to_queue;
    QString Play_next;
    QString Clear_queue;
    QString To_artist;
    QString Like;
    QString Dislike;
    QString Add_to_playlist;
    // The capital letter matters here, because delete in lower case is a C++ keyword and could not
    // name a member. The same goes for Continue further down.
    QString Delete;
    QString Delete_playlist;
    QString Remove_from_playlist;
    QString Modify_playlist;
    QString New_playlist;
    QString Download;
    QString phrase__file_already_exists;
    QString Overwrite_it;
    QString Create_a_new_file_named;
    // One song and several songs have separate texts, since nothing in this class chooses a word
    // form by number. The code that asks the question has to pick the field by the count itself,
    // and each language is then free to word the two cases quite differently. The plain Delete__q
    // beside them mentions no song at all.
    QString Delete__q;
    QString Delete_this_song__q;
    QString Delete_these_songs__q;
    // Differs from the first member, name, by its capital letter alone. That one identifies the
    // language of the table, while this one is an ordinary translated text like its neighbours.
    // Mixing them up compiles without a warning, because both are QString members of the same
    // object, and the mistake shows up only on the screen.
    QString Name;
    QString Queue_is_empty;
    QString Queue;
    QString Lyrics;
    QString Select_the_music_folder;
    QString Grant_audio_permission;
    QString Grant;
    QString Reload;
    QString Ok;
    QString Submit;
    QString Save;
    QString Save_palette;
    QString Cancel;
    QString Reset;
    QString Choose;
    QString Yes;
    QString No;
    QString Folder_with_music;
    QString Cache;
    QString Language;
    QString Key_bindings;
    QString Volume;
    QString Equalizer;
    QString Licenses;
    QString For_developers;
    QString phrase__clear_cache;
    QString Clear;
    QString Cache_cleared;
    QString phrase__cache_errored;
    QString phrase__no_music_in_folder;
    QString Action;
    QString Keys;
    QString Press_keys;
    QString Conflicts_have_occurred;
    QString will_be_reset_when_you_press_save;
    // The labels with this prefix run from here to kb__next_suggestion. The common prefix makes it
    // possible to find a label from a string at run time, as byField does with "kb__back". A key
    // put together like that is out of the compiler's sight: if one of these members is renamed,
    // the lookup still builds and returns a null text, so the label would turn blank instead of
    // failing loudly. Rename the member, its property and the strings together.
    QString kb__toggle_playback;
    QString kb__play_prev;
    QString kb__play_next;
    QString kb__shuffle;
    QString kb__toggle_repeat;
    QString kb__show_current_item_dialog;
    QString kb__choose;
    QString kb__focus_up;
    QString kb__focus_down;
    QString kb__to_bottom;
    QString kb__to_top;
    QString kb__focus_left_pane;
    QString kb__focus_right_pane;
    QString kb__to_prev_tab;
    QString kb__to_next_tab;
    QString kb__back;
    QString kb__show_item_dialog;
    QString kb__focus_search;
    QString kb__unfocus;
    QString kb__prev_suggestion;
    QString kb__next_suggestion;
    QString Color_Palettes;
    QString Colors;
    QString Text;
    QString Background;
    QString Subtitle;
    QString Primary;
    QString Accent;
    QString Dynamic_theme;
    QString Off;
    QString Only_on_the_playback_page;
    QString Everywhere;
    QString Custom_Font;
    QString Corners;
    QString Supported_formats;
    QString Font;
    QString Thumbnail_corners;
    QString Cover_corners;
    QString Pick_color;
    QString Wallpaper;
    QString Opacity;
    QString Only_for_wide_displays;
    QString Experimental;
    QString Deactivate;
    QString Activate;
    QString Connecting;
    QString Accept;
    QString Pair;
    QString Unpair;
    QString Retry;
    QString Preparation;
    QString Synchronize;
    QString Clean;
    // Singular and plural are two fields again, as with Partner and Partners below. The names
    // differ by one letter, so check which of them a caller means when a message looks odd.
    QString Error;
    QString Errors;
    QString No_network_connection;
    QString IP_address_not_found;
    QString Network_unreachable;
    QString Connect_to_the_network_and_press_Retry;
    QString phrase__bad_activation;
    QString Unknown_error;
    QString Mine;
    QString Partner;
    QString Partners;
    QString Leave_as_is;
    QString phrase__Playlist_conflict;
    QString Error_from_partner;
    QString Unable_to_access_path;
    QString Path_not_found;
    QString File_system_error;
    QString Unable_to_read_directory;
    QString Undefind_error;
    QString Sending_files;
    QString Downloading_files;
    QString Cleaning_files;
    QString About_modes;
    QString File_sharing_with_a_partner;
    QString Downloading_file_from_partner;
    // This text and the next one are easy to swap, as their names differ only in the verb form and
    // the ending. This one states that the removal is going on, while the next asks whether it
    // should happen, which the __q at its end marks. Putting the statement where the question
    // belongs would leave the user without anything to answer.
    QString Removing_extra_files_that_the_partner_does_not_have;
    QString Remove_extra_files_that_the_partner_does_not_have__q;
    QString See;
    // The three sentences phrase__mine, phrase__partner and phrase__as_is stand beside the short
    // texts Mine, Partner and Leave_as_is above. Whoever rewords one of the short texts should
    // read the sentence that goes with it in the same language, since the two are stored apart and
    // nothing keeps their wording in agreement.
    QString phrase__mine;
    QString phrase__partner;
    QString phrase__as_is;
    QString phrase__no_active_devices_to_pair_with;
    QString Download_plugins;
    QString Network_error;
    QString Install_from_zip_file;
    QString Install_from_the_server;
    QString Error_occurred_while_extracting_zip_archive;
    QString Error_occurred_while_downloading_plugin;
    QString Error_occurred_while_deleting_plugin;
    QString phrase__Plugin_successfully_installed;
    QString The_plugin_has_been_reloaded;
    QString My_plugins;
    QString Home;
    // A word that needs another grammatical form gets a field of its own with the form named after
    // the double underscore, because no method here inflects a text. English can put the same
    // wording in both fields where Russian cannot, so two equal English texts are no reason to
    // merge the fields. Downloads__genetive and the two names ending in __ablative work the same
    // way.
    QString plugins__genetive;
    QString Add_url;
    QString Url;
    QString Title;
    QString Long_title;
    QString Description;
    QString Version;
    QString Minimum_app_version;
    QString Permissions;
    QString Homepage;
    QString Repository;
    QString Author;
    QString Published_at;
    QString Unpacked_size;
    QString Downloads__genetive;
    QString Deleted_User;
    QString Approved_by;
    QString phrase__plugin_welcome;
    QString Warning;
    // The disclaimer is spread over four texts, followed by two names in a form of their own and
    // two addresses. Since they are separate fields, the table says nothing about how they are
    // joined; that is up to the code that shows them. When one piece is reworded, read the others
    // in the same language along with it, spaces and punctuation at the joints included.
    QString phrase__disclaimer;
    QString phrase__disclaimer_terms_1;
    QString phrase__disclaimer_terms_2;
    QString phrase__disclaimer_end;
    QString Terms_of_Service__ablative;
    QString Privacy_Policy__ablative;
    // Addresses sit in the table among the texts, so each language can lead to a page of its own,
    // and they change together with the table. Read the address when the link is opened: one that
    // was copied earlier would still lead to the page of the previous language. A change of
    // address has to be made in every language's constructor.
    QString link__Terms_of_Service;
    QString link__Privacy_Policy;
    QString Automatically_load_the_home_page_when_entering_the_plugins_page;
    QString Automatic_check_for_plugin_updates;
    QString Continue;
    QString Back;
    QString Tracks;
    QString Playlists;
    QString Artists;
    QString Albums;
    // The small first letter belongs to the key, unlike in Tracks, Playlists, Artists and Albums
    // around it. The table keeps the texts exactly as the constructors write them and changes no
    // letter case, so a text meant for the middle of a line has to be stored that way.
    QString songs;
    QString Favourites;
    QString phrase__only_allowed;
    QString phrase__name_cannot_contain;
    QString phrase__name_too_long;
    QString phrase__name_of_favourites;
    QString Duration;
    QString Autoplay;
    // The names of the equalizer presets run from here to the end of the members. The table holds
    // nothing but their names: no gains and no link to a preset except the field name itself. A
    // new preset therefore needs its name here besides whatever defines its sound, and the lists
    // of properties and members must both grow by it.
    QString eq__Custom;
    QString eq__Classical;
    QString eq__Club;
    QString eq__Dance;
    QString eq__Enhanced_bass;
    QString eq__Enhanced_bass_and_tremble;
    QString eq__Enhanced_tremble;
    QString eq__Large_hall;
    QString eq__Live;
    QString eq__Party;
    QString eq__Pop;
    QString eq__Reggae;
    QString eq__Rock;
    QString eq__Ska;
    QString eq__Soft;
    QString eq__Soft_rock;
    QString eq__Techno;

    // The text of the field named `fieldName` ("kb__back"); a null text when there is none.
    QString byField(const QString& fieldName) const;
    // Every field name in table order, "name" and "code" first.
    static const QStringList& fieldNames();
    // `text` with its first "{}" replaced by `value`.
    static QString fill(const QString& text, const QString& value);
};

// The web address of the default plugin server, without its path.
QString defaultPluginServerWebAddress();

// The current table, English until replaced. Read texts at the moment they are used and do not
// keep the reference: setCurrentLang replaces the table.
const Lang& lang();
// Shares ownership of the table, so a holder can go on reading it after setCurrentLang has put
// another in its place; it then sees the old language until it asks again. The reference from
// lang() gives no such hold and must not outlive the statement or block that uses it. The pointer
// is to a const table, which keeps holders from changing texts that others are reading. Take it
// once where several texts have to come from the same language, because separate calls may fall on
// either side of a replacement.
std::shared_ptr<const Lang> currentLang();
// Only the appearance state replaces the table.
void setCurrentLang(std::shared_ptr<const Lang> table);
