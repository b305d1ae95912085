#!/usr/bin/env bash
# Renders screens of the window to PNG files (narrow 700x900, wide 769x501 and 1600x1000),
# offscreen with the software renderer: build/screenshots/<screen>_<w>x<h>.png, or the folder given
# as the first argument. Further arguments name the screens to render (all without); the screens
# are the table in tests/view/screenshots.cpp.
#   scripts/screenshots.sh [folder] [screen...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${CORVANE_BUILD_DIR:-$here/build}"
out="$(realpath -m "${1:-$build_dir/screenshots}")"
shift || true
cmake --build "$build_dir" --parallel 3 --target screenshots
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
# The window's own log lines go to stdout; failures and warnings to stderr.
XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software CORVANE_AUDIO_SINK=fakesink \
  "$build_dir/tests/screenshots" "$out" "$@" >/dev/null
ls "$out"/*.png
