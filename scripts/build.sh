#!/usr/bin/env bash
# Configures (once) and builds incrementally into build/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${CORVANE_BUILD_DIR:-$here/build}"
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
# AUTOMOC's parse cache can miss Q_OBJECT in headers that a glob picked up after a merge:
# when the set of sources changes, let it parse everything again.
sources_stamp="$(cd "$here" && find src tests -name '*.h' -o -name '*.cpp' | sort | sha256sum | cut -d' ' -f1)"
if [ "$(cat "$build_dir/.sources_stamp" 2>/dev/null)" != "$sources_stamp" ]; then
  find "$build_dir" -path '*_autogen/timestamp' -delete 2>/dev/null || true
  echo "$sources_stamp" > "$build_dir/.sources_stamp"
fi
cmake --build "$build_dir" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
