#pragma once

#include "logic/Tags.h"

#include <QString>
#include <chrono>
#include <optional>

// How the library reads an MP3 file's tags.

// Each of the six text fields keeps its ID3v2 value and takes the ID3v1 value only where it is missing.
Tags joinTags(Tags v2, const Tags& v1);

// The ID3v1 block of the file; without one (also in a file shorter than a block), logs "No ID3v1
// metadata for: <path>" and gives a record whose only field is the title: the file's name with its
// extension. Throws AppException when the file cannot be read.
Tags getId3V1Tags(const QString& path);

// The first ID3v2 picture, with "image/jpg" held as "image/jpeg". Throws when the file cannot be read.
std::optional<PictureTag> readMp3Picture(const QString& path);

// The ID3v2 tags, joined with the ID3v1 block when title, artist, album or genre is missing, the
// first ID3v2 picture, and the file's name as the title when none was found. Throws AppException
// when the file cannot be read.
Tags readMp3Tags(const QString& path);

// What the folder scan reads of an MP3 file, through one open file: readMp3Tags's tags and the
// length of readMp3Length, none when the file holds no MPEG audio frames, whether it took a
// walk over every frame, and whether the file holds only a header frame (its length is zero).
struct Mp3TagsAndDuration {
    Tags tags;
    std::optional<std::chrono::microseconds> duration;
    bool isWalked = false;
    bool isWithoutAudio = false;
};
Mp3TagsAndDuration readMp3TagsAndDuration(const QString& path);
