#!/usr/bin/python3
"""Independent reader for the tag tests: prints the ID3v2 frames (in file order, as stored) and the
ID3v1 block of an MP3 file as JSON, read by mutagen."""
import base64
import json
import sys

from mutagen.id3 import ID3, ID3NoHeaderError, ParseID3v1


def frame_json(frame):
    out = {"id": frame.FrameID}
    if hasattr(frame, "text"):
        out["text"] = [str(t) for t in frame.text]
    if frame.FrameID == "APIC":
        out.update(mime=frame.mime, type=int(frame.type), desc=frame.desc,
                   data=base64.b64encode(frame.data).decode())
    if hasattr(frame, "desc") and frame.FrameID != "APIC":
        out["desc"] = frame.desc
    return out


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    result = {"version": None, "frames": [], "v1": None}
    try:
        tag = ID3(path, load_v1=False, translate=False)
        result["version"] = list(tag.version)
        result["frames"] = [frame_json(f) for f in tag.values()]
    except ID3NoHeaderError:
        pass
    v1 = ParseID3v1(data[-128:]) if len(data) >= 128 else None
    if v1:
        result["v1"] = {k: str(v) for k, v in v1.items()}
    print(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv[1])
