#!/usr/bin/env bash
# Fails on any quoted include in src/ that reaches up a layer (see ARCHITECTURE.md).
# Each file's layer is the first pattern below that matches its path; a file no pattern
# matches fails too, so a new unit is given its layer on purpose.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../src"

# rank  pattern (bash glob, relative to src/)
layers='
1 logic/Logger.*
1 logic/Console.*
1 logic/Exception.h
1 logic/Json.*
1 logic/enums.*
1 logic/utils.*
1 logic/utils_host.*
1 logic/async.*
1 logic/Completion.*
1 logic/files.*
1 logic/network.*
1 logic/Config.*
1 logic/getDeviceInfo.*
1 logic/lang/*
1 logic/JsonStorage.*
1 logic/PriorityStorage.*
1 logic/Debouncer.*
1 logic/EventRegistrar.*
1 logic/ThemeColors.h
1 logic/materialColor.*
1 logic/lyrics.*
1 logic/slowdown.h
1 logic/Tags.h
1 logic/webFileCache.*
1 logic/UiNotification.*
1 logic/KeyboardHandler.*
1 logic/PairCandidate.*
1 logic/PriorityDialogHost.h
2 logic/ID3/*
2 tarnel/*
3 logic/Item.*
3 logic/MusicItem.*
3 logic/GroupItem.*
3 logic/PageDescr.*
3 logic/ItemAction.*
3 logic/UiHost.h
3 logic/Source.*
3 logic/playlist/*
3 logic/fs/m3u.*
4 platform/*
5 pelloq/*
6 logic/playback/*
6 logic/audioNotificationHandler.*
6 logic/EqPresets.*
6 states/DownloadsState.*
6 logic/bindings/*
7 logic/fs/*
8 logic/plugins/*
8 logic/KyJsRuntime.*
8 logic/IsolateMessager.*
8 logic/ws/*
8 logic/udp/*
8 logic/Syncing.*
9 logic/tapHandlers.*
9 logic/dialogFuncs.*
9 states/*
10 view/*
10 wide_view/*
10 main.cpp
'
names=([1]=core [2]=codecs [3]=model [4]=platform [5]=pelloq [6]=playback [7]=library [8]=plugins/sync [9]=states [10]=view)

# LAN sync shares its rank with the plugin host, and the two stand apart: neither includes the other.
sync_units=('logic/ws/*' 'logic/udp/*' 'logic/Syncing.*')

# "sync" for a LAN sync unit, else empty.
group_of() {
  local pattern
  for pattern in "${sync_units[@]}"; do
    # shellcheck disable=SC2053
    if [[ $1 == $pattern ]]; then echo sync; return; fi
  done
  echo ""
}

layer_of() {
  local path=$1 rank pattern
  while read -r rank pattern; do
    [ -n "$rank" ] || continue
    # shellcheck disable=SC2053
    if [[ $path == $pattern ]]; then echo "$rank"; return; fi
  done <<< "$layers"
  echo 0
}

status=0
while IFS= read -r file; do
  file=${file#./}
  own=$(layer_of "$file")
  if [ "$own" = 0 ]; then
    echo "$file: no layer; add it to scripts/check-layers.sh and ARCHITECTURE.md"
    status=1
    continue
  fi
  while IFS=: read -r line include; do
    [ -e "$include" ] || continue   # not one of ours (generated or outside src/)
    target=$(layer_of "$include")
    if [ "$target" -gt "$own" ]; then
      echo "$file:$line: includes \"$include\" (${names[$target]}) from the lower layer ${names[$own]}"
      status=1
    elif [ "$target" = "$own" ] && [ "$(group_of "$include")" != "$(group_of "$file")" ]; then
      echo "$file:$line: includes \"$include\" across plugins and sync, which stand apart"
      status=1
    fi
  done < <(awk 'match($0, /^[ \t]*#[ \t]*include[ \t]*"[^"]*"/) {
                  s = substr($0, RSTART, RLENGTH); sub(/^[^"]*"/, "", s); sub(/"$/, "", s); print FNR ":" s }' "$file")
done < <(find . \( -name '*.h' -o -name '*.cpp' \) | sort)

[ "$status" = 0 ] && echo "check-layers: every include goes down or sideways"
exit "$status"
