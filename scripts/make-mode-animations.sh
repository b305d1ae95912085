#!/usr/bin/env bash
# Draws the six small animations of the sync-mode explanations into assets/images/animations/
# (ImageMagick 6). Two devices, "you" on the left and the partner on the right; files or
# playlists move between them as the mode does. Run by hand; the GIFs are committed.
set -euo pipefail
out="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/assets/images/animations"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
frames=10
blue='#1e88e5'
green='#43a047'

file() { # x colour: a file card
  args+=(-fill "$2" -stroke none -draw "roundrectangle $(($1 - 10)),48 $(($1 + 10)),72 3,3")
}
list() { # x colour: a playlist's lines
  args+=(-stroke "$2" -strokewidth 3 -draw "line $(($1 - 12)),52 $(($1 + 12)),52"
         -draw "line $(($1 - 12)),60 $(($1 + 12)),60" -draw "line $(($1 - 12)),68 $(($1 + 6)),68")
}
forward() { echo $((50 + 184 * $1 / (frames - 1))); }  # left to right over the frames
backward() { echo $((234 - 184 * $1 / (frames - 1))); } # right to left

draw() { # mode frame: the moving parts of one frame
  local i=$2
  case $1 in
    1) file "$(forward "$i")" "$blue"; file "$(backward "$i")" "$green" ;;
    2) file 234 "$green"; file "$(backward "$i")" "$green" ;;
    3) if [ "$i" -lt 6 ]; then file 50 '#ef9a9a'; fi
       args+=(-stroke '#e53935' -strokewidth 3 -draw 'line 38,42 62,78' -draw 'line 62,42 38,78') ;;
    mine) list 50 "$blue"; list "$(forward "$i")" "$blue" ;;
    partner) list 234 "$green"; list "$(backward "$i")" "$green" ;;
    as_is) list 50 "$blue"; list 234 "$green"
           local shade=$((110 + 20 * (i % 5)))
           args+=(-stroke "rgb($shade,$shade,$shade)" -strokewidth 3 -draw 'line 122,60 162,60' -draw 'line 136,48 148,72') ;;
  esac
}

for mode in 1 2 3 mine partner as_is; do
  files=()
  for ((i = 0; i < frames; i++)); do
    args=(-size 284x120 xc:white -fill '#eeeeee' -stroke '#555555' -strokewidth 2
          -draw 'roundrectangle 10,20 90,100 8,8' -draw 'roundrectangle 194,20 274,100 8,8')
    draw "$mode" "$i"
    convert "${args[@]}" "$tmp/$mode-$i.png"
    files+=("$tmp/$mode-$i.png")
  done
  convert -delay 12 -loop 0 "${files[@]}" -layers Optimize "$out/$mode.gif"
done
ls -l "$out"
