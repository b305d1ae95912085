#!/usr/bin/env bash
# Renders the named screens of the window to PNG files (narrow 700x900, wide 769x501 and
# 1600x1000), offscreen with the software renderer: build/screenshots/<screen>_<w>x<h>.png, or
# the folder given as the first argument. The screens are the rows of tst_window's screenshots().
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${CORVANE_BUILD_DIR:-$here/build}"
out="$(realpath -m "${1:-$build_dir/screenshots}")"
cmake --build "$build_dir" --parallel 3 --target tst_window
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
mkdir -p "$out"
XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software CORVANE_AUDIO_SINK=fakesink \
  CORVANE_SCREENSHOTS="$out" "$build_dir/tests/tst_window" screenshots >/dev/null
ls "$out"/*.png
