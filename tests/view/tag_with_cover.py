#!/usr/bin/python3
"""Tags a track as a tagging program does, for the window tests: the title, and the picture file as
the cover (ID3 APIC of an MP3, covr of an M4A), written by mutagen.
Usage: tag_with_cover.py <audio file> <title> <picture file>"""
import sys

from mutagen.id3 import APIC, ID3, ID3NoHeaderError, TIT2
from mutagen.mp4 import MP4, MP4Cover


def main(path, title, picture):
    with open(picture, "rb") as f:
        data = f.read()
    is_png = data.startswith(b"\x89PNG")
    if path.endswith(".m4a"):
        tags = MP4(path)
        tags["\xa9nam"] = [title]
        tags["covr"] = [MP4Cover(data, imageformat=MP4Cover.FORMAT_PNG if is_png else MP4Cover.FORMAT_JPEG)]
        tags.save()
        return
    try:
        tags = ID3(path)
    except ID3NoHeaderError:
        tags = ID3()
    tags.add(TIT2(encoding=3, text=title))
    tags.add(APIC(encoding=3, mime="image/png" if is_png else "image/jpeg", type=3, desc="", data=data))
    tags.save(path)


if __name__ == "__main__":
    main(*sys.argv[1:])
