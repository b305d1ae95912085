# Prints the tags of an M4A file as JSON, read by mutagen (an independent MP4 reader).
import hashlib, json, sys
from mutagen.mp4 import MP4

f = MP4(sys.argv[1])
tags = f.tags or {}
first = lambda key: tags[key][0] if key in tags else None
out = {k: first(v) for k, v in
       {'title': '\xa9nam', 'artist': '\xa9ART', 'album': '\xa9alb', 'year': '\xa9day', 'genre': '\xa9gen'}.items()}
out['track'] = tags['trkn'][0][0] if 'trkn' in tags else None
covers = tags.get('covr', [])
out['cover'] = {'format': int(covers[0].imageformat), 'sha256': hashlib.sha256(bytes(covers[0])).hexdigest()} if covers else None
out['covers'] = len(covers)
out['length'] = round(f.info.length, 2)
print(json.dumps(out, ensure_ascii=False))
